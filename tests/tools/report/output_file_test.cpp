// The files a run writes: a file is replaced only by a commit, whole, with its
// permissions and its link kept, and no draft is left behind; a pipe is
// written directly and never waited on; a failed write is seen and named;
// two options are never let write one file.
#include "tools/dmbt/report/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/tools/output_folder.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

namespace fs = std::filesystem;
using dmbt_test::EmptyFolder;
using dmbt_test::Listing;
using dmbt_test::ReadText;

// Runs `work` and returns the message of any dmbt::UsageError it throws, or "" when it returns
// normally. Other exceptions pass through to the test, so an expected "" means the call was
// accepted, not that it failed some other way.
std::string UsageErrorOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const dmbt::UsageError& error) {
        return error.what();
    }
    return "";
}

// The cases cover each mix of a file already there, bytes written and Commit called. The file
// starts as "before" or absent, and it reads "after" only when a commit follows both writes.
TEST(OutputFileTest, WhatWasThereStaysUntilACommitAndNoDraftIsLeft) {
    struct Case {
        const char* name;
        bool existed;
        bool written;
        bool committed;
        // What the folder holds at the end: the file's text, or nothing.
        const char* left;
    };
    // The last case commits over "before" with nothing written and expects an empty file: a commit
    // puts exactly what was written in place, even zero bytes.
    const Case cases[] = {
        {"a failed run over a file", true, true, false, "before"},
        {"a run that wrote nothing over a file", true, false, false, "before"},
        {"a failed run, no file before", false, true, false, nullptr},
        {"a run that wrote nothing, no file before", false, false, false, nullptr},
        {"a run that succeeded over a file", true, true, true, "after"},
        {"a run that succeeded, no file before", false, true, true, "after"},
        {"a run that committed nothing", true, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // EmptyFolder wipes and remakes the same folder for each case, so the final listing shows
        // only what this case's run left.
        const std::string folder = EmptyFolder("output_file");
        const std::string path = folder + "out.ts";
        // The temporary ofstream is flushed and closed at the end of this statement, before
        // OutputFile opens the path.
        if (c.existed) std::ofstream(path) << "before";
        {
            // The OutputFile lives only in this block, so its destructor has run before the checks
            // below judge what an uncommitted file leaves.
            dmbt::OutputFile file("--output", path);
            if (c.written) {
                // Writing in two pieces with a read in between shows that the first piece is held
                // away from the target rather than appended to it.
                ASSERT_TRUE(file.Write("aft", 3));
                // Nothing reaches the file while the run goes on.
                EXPECT_EQ(ReadText(path), c.existed ? "before" : "");
                ASSERT_TRUE(file.Write("er", 2));
            }
            if (c.committed) {
                EXPECT_TRUE(file.Commit()) << file.error();
            }
        }
        // A null `left` means the run must leave no file at all, neither draft nor target;
        // otherwise exactly out.ts remains, holding the expected text.
        if (c.left == nullptr) {
            EXPECT_EQ(Listing(folder), std::vector<std::string>());
        } else {
            EXPECT_EQ(Listing(folder), std::vector<std::string>{"out.ts"});
            EXPECT_EQ(ReadText(path), c.left);
        }
    }
}

TEST(OutputFileTest, AReplacedFileKeepsItsPermissionsAndTheLinkToIt) {
    const std::string folder = EmptyFolder("output_file_link");
    const std::string target = folder + "real.ts";
    const std::string link = folder + "latest.ts";
    std::ofstream(target) << "before";
    // 0640 is checked again after the save, so the replacement must carry the old mode over.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    // The link is relative and resolves against the folder. Saving through it must rewrite real.ts
    // and leave latest.ts a link, not a regular file in its place.
    fs::create_symlink("real.ts", link);

    dmbt::OutputFile file("--output", link);
    // Save returns "" on success and the error text otherwise, as the /dev/full test shows.
    EXPECT_EQ(file.Save("after"), "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadText(target), "after");
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits of st_mode.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Exactly these two names remain, so no draft is left beside the target.
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"latest.ts", "real.ts"}));
}

TEST(OutputFileTest, APipeIsNeverWaitedOnAndItsReaderGetsEveryByte) {
    const std::string fifo = EmptyFolder("output_file_fifo") + "stream.ts";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // If the constructor waited for a reader, the test would hang here. Instead it must throw at
    // once, naming the option and the path.
    EXPECT_EQ(UsageErrorOf([&] { dmbt::OutputFile("--output", fifo); }),
              "--output: " + fifo + ": no reader on the pipe");

    // O_NONBLOCK lets this read end open without a writer; from here on the pipe has a reader for
    // OutputFile to find.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        dmbt::OutputFile file("--output", fifo);
        ASSERT_TRUE(file.Write("whole", 5));
        char got[8] = {};
        // Five bytes readable right after Write show that they went straight into the pipe. `got`
        // is zero-filled, so the string stops after them.
        EXPECT_EQ(::read(reader, got, sizeof got), 5);
        EXPECT_EQ(std::string(got), "whole");
        // The reader goes away: a failed write, not a death by SIGPIPE.
        ::close(reader);
        // A write to a pipe whose only reader has closed raises SIGPIPE, which by default ends the
        // process. The test goes on only if OutputFile turns this into a failed write.
        EXPECT_FALSE(file.Write("more", 4));
        EXPECT_EQ(file.Failure(), "writing " + fifo + ": the reader closed the pipe");
        // After a failed write, Commit fails as well.
        EXPECT_FALSE(file.Commit());
    }
    // Nothing stands in for the pipe.
    EXPECT_EQ(Listing(fs::path(fifo).parent_path().string()),
              std::vector<std::string>{"stream.ts"});
}

TEST(OutputFileTest, AFailedWriteIsSeenAndNamesTheFile) {
    // /dev/full opens normally but fails every write with ENOSPC, whose text ends the expected
    // message.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    dmbt::OutputFile file("--output", "/dev/full");
    EXPECT_EQ(file.Save("a page"), "writing /dev/full: No space left on device");
    // Once a write has failed, later writes keep failing.
    EXPECT_FALSE(file.Write("more", 4));
}

TEST(OutputFileTest, WhatCannotBeWrittenIsABadArgumentBeforeAnythingRuns) {
    const std::string folder = EmptyFolder("output_file_bad");
    const std::string read_only = folder + "locked.ts";
    std::ofstream(read_only) << "kept";
    // This read-only file serves the permission case and the "Not a directory" case; it must still
    // read "kept" at the end.
    ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
    struct Case {
        std::string path;
        std::string error;
    };
    std::vector<Case> cases = {
        {"", "--output: no file name given"},
        {folder, "--output: " + folder + ": a folder"},
        {folder + "missing/x.ts",
         "--output: " + folder + "missing/x.ts: No such file or directory"},
        {read_only + "/x.ts", "--output: " + read_only + "/x.ts: Not a directory"},
    };
    // Permissions bind everyone but the superuser.
    if (::geteuid() != 0) {
        // The superuser is not bound by file mode bits, so opening would succeed, and the case is
        // added only for other users.
        cases.push_back({read_only, "--output: " + read_only + ": Permission denied"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(UsageErrorOf([&] { dmbt::OutputFile("--output", c.path); }), c.error);
    }
    // Refusing must touch nothing: the locked file keeps its text and no file or draft appears in
    // the folder.
    EXPECT_EQ(ReadText(read_only), "kept");
    EXPECT_EQ(Listing(folder), std::vector<std::string>{"locked.ts"});
}

TEST(OutputFileTest, OneFileIsNeverGivenToTwoOptions) {
    const std::string folder = EmptyFolder("output_file_twice");
    const std::string file = folder + "band.svg";
    std::ofstream(file) << "plot";
    // A symlink, a hard link and a "./" spelling each reach band.svg, and each pair with it is
    // refused.
    fs::create_symlink("band.svg", folder + "link.svg");
    fs::create_hard_link(file, folder + "hard.svg");
    struct Case {
        std::string first;
        std::string second;
        bool refused;
    };
    // Neither new.conf path exists, yet that pair is refused, since the spellings differ only by
    // "./". Two "-" or two empty values pass.
    const Case cases[] = {
        {file, file, true},
        {file, folder + "./band.svg", true},
        {file, folder + "link.svg", true},
        {file, folder + "hard.svg", true},
        {folder + "new.conf", folder + "./new.conf", true},
        {file, folder + "other.svg", false},
        {"-", "-", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " and " + c.second);
        // --registry is "" in every case, and the expected message names only --output and --plot,
        // quoting the second option's path as given.
        EXPECT_EQ(UsageErrorOf([&] {
                      dmbt::RefuseOneFileTwice(
                          {{"--output", c.first}, {"--registry", ""}, {"--plot", c.second}});
                  }),
                  c.refused ? "--output and --plot name the same file: " + c.second : "");
    }
}

}  // namespace
