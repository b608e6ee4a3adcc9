// What the commands write, end to end: a run that fails leaves the file it was
// to replace as it was (and makes none where there was none), a write that
// fails fails the run and names the file, one file is never given to two
// options, and a capture to a pipe never waits for a reader that is not there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/dmbt_run.h"
#include "tests/tools/output_folder.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

namespace fs = std::filesystem;
using dmbt_test::DmbtRun;
using dmbt_test::EmptyFolder;
using dmbt_test::Listing;
using dmbt_test::ReadText;
using dmbt_test::RunDmbt;

// Written into the output file before a run; reading it back unchanged shows the run did not
// replace the file.
constexpr char kPrecious[] = "what the user had";

// `text` with each "FILE" in it replaced by `path`.
std::string Named(std::string text, const std::string& path) {
    // The search resumes after the inserted path, so a path that itself contains "FILE" is not
    // replaced again. For example, "FILE left" with "/t/kept" becomes "/t/kept left", and the
    // search goes on from index 7.
    for (size_t at = text.find("FILE"); at != std::string::npos; at = text.find("FILE", at)) {
        text.replace(at, 4, path);
        at += path.size();
    }
    return text;
}

// Takes the arguments by value and substitutes the path into each one, so the case table stays
// unchanged.
std::vector<std::string> With(std::vector<std::string> args, const std::string& path) {
    for (std::string& arg : args) arg = Named(arg, path);
    return args;
}

// Each case runs twice, once over an existing file and once where none exists. In both runs the
// folder must end as it began.
TEST(OutputFilesTest, ARunThatFailsLeavesTheFileItWasToReplaceAsItWas) {
    struct Case {
        std::vector<std::string> args;  // FILE is the output
        int status;
        std::string said;
    };
    // The scan that finds nothing exits with success, yet it still must not touch the output file.
    const Case cases[] = {
        {{"capture", "554MHz", "--seconds", "1", "-o", "FILE"},
         dmbt::kExitFailure,
         "no lock at 554000 kHz"},
        {{"capture", "474MHz", "--service", "Sports", "--seconds", "1", "-o", "FILE"},
         dmbt::kExitFailure,
         "service \"Sports\" is not in the stream at 474.000 MHz; FILE left as it was"},
        {{"scan", "--from", "554MHz", "--to", "554MHz", "-o", "FILE"},
         dmbt::kExitSuccess,
         "Channel file: FILE left as it was: no service found"},
        {{"mmi", "diagnostics", "--asset", "NoSuch.png", "-o", "FILE"},
         dmbt::kExitFailure,
         "the asset NoSuch.png could not be read"},
    };
    for (const Case& c : cases) {
        for (const bool existed : {true, false}) {
            // A fresh folder for each run. The listing checks below rely on it holding nothing but
            // what the test put there.
            const std::string folder = EmptyFolder("outputs_failed");
            const std::string file = folder + "kept";
            SCOPED_TRACE(c.args[0] + " " + c.args[1] + (existed ? " over a file" : ""));
            if (existed) std::ofstream(file) << kPrecious;
            const DmbtRun run = RunDmbt(With(c.args, file));
            EXPECT_EQ(run.status, c.status) << run.err;
            // Stdout and stderr are searched together, so the message is found whichever stream
            // the command uses.
            EXPECT_NE((run.out + run.err).find(Named(c.said, file)), std::string::npos)
                << run.out << run.err;
            if (existed) {
                EXPECT_EQ(ReadText(file), kPrecious);
                // The listing proves that no sibling or temporary file was left next to the kept
                // one.
                EXPECT_EQ(Listing(folder), std::vector<std::string>{"kept"});
            } else {
                // Where no file existed, the failed run must not have created one.
                EXPECT_EQ(Listing(folder), std::vector<std::string>());
            }
        }
    }
}

TEST(OutputFilesTest, AWriteThatFailsFailsTheRunAndNamesTheFile) {
    // Every write to /dev/full fails with "No space left on device", which lets each command's
    // write-failure path run for real.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const std::vector<std::string> cases[] = {
        {"mmi", "setup", "--follow", "cmd=LFILE;filename=Setup.mcml", "-o", "/dev/full"},
        {"mmi", "diagnostics", "--asset", "Logo.png", "-o", "/dev/full"},
        {"capture", "474MHz", "--seconds", "1", "-o", "/dev/full"},
        {"scan", "--from", "474MHz", "--to", "474MHz", "-o", "/dev/full"},
        {"scan", "--from", "474MHz", "--to", "474MHz", "--plot", "/dev/full"},
    };
    // Copied by value so that --json can be appended without changing the case table.
    for (std::vector<std::string> args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        args.push_back("--json");
        const DmbtRun run = RunDmbt(args);
        EXPECT_EQ(run.status, dmbt::kExitFailure);
        const nlohmann::json result = run.Json();
        EXPECT_NE(result.value("error", "").find("writing /dev/full: No space left on device"),
                  std::string::npos)
            << run.out;
        // The run still ended as it should: the failure is the file's alone.
        EXPECT_EQ(result["verifier"], nlohmann::json::array());
    }
}

// Naming one file for two options is a usage error, caught before anything is written. The file's
// content and the folder listing stay as they were.
TEST(OutputFilesTest, OneFileIsNeverTwoOutputsNorAnOutputAndAnInput) {
    struct Case {
        std::vector<std::string> args;  // FILE twice
        const char* options;
    };
    const Case cases[] = {
        {{"scan", "--plot", "FILE", "-o", "FILE"}, "--output and --plot"},
        {{"capture", "-o", "FILE", "--service", "City News", "--channels", "FILE"},
         "--output and --channels"},
        {{"capture", "474MHz", "-o", "FILE", "--plan", "FILE"}, "--output and --plan"},
        {{"mmi", "setup", "-o", "FILE", "--registry", "FILE"}, "--output and --registry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string folder = EmptyFolder("outputs_twice");
        const std::string file = folder + "one";
        std::ofstream(file) << kPrecious;
        std::vector<std::string> args = With(c.args, file);
        args.push_back("--json");
        const DmbtRun run = RunDmbt(args);
        EXPECT_EQ(run.status, dmbt::kExitUsage);
        // The message reads "--output and --plot" although --plot comes first on the scan command
        // line, so the order in the message does not follow the order of the arguments.
        EXPECT_EQ(run.Json()["error"], std::string(c.options) + " name the same file: " + file);
        EXPECT_EQ(ReadText(file), kPrecious);
        EXPECT_EQ(Listing(folder), std::vector<std::string>{"one"});
    }
}

// The test holds a write end of its own open while the capture runs, so that
// its reader sees the end of the stream only when both have closed, and not
// before the capture has opened the pipe.
TEST(OutputFilesTest, ACaptureToAPipeNeverWaitsForAReaderAndStopsWhenItLeaves) {
    // None opens no reader, Whole reads until the end of the stream, and LeavesAfterAMegabyte
    // closes its read end after about a megabyte.
    enum class Reader { None, Whole, LeavesAfterAMegabyte };
    struct Case {
        Reader reader;
        int status;
        std::string error;  // "" for none; FILE is the pipe
    };
    const Case cases[] = {
        {Reader::None, dmbt::kExitUsage, "--output: FILE: no reader on the pipe"},
        {Reader::Whole, dmbt::kExitSuccess, ""},
        {Reader::LeavesAfterAMegabyte, dmbt::kExitFailure,
         "writing FILE: the reader closed the pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reader));
        // mkfifo fails if the name already exists, so each case needs its own empty folder.
        const std::string fifo = EmptyFolder("outputs_fifo") + "stream.ts";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        int reader = -1, keeper = -1;
        std::string taken;
        std::thread reading;
        if (c.reader != Reader::None) {
            // The read end is opened non-blocking because a blocking open would wait for a writer.
            // The keeper's write open then succeeds at once since a reader exists, and clearing
            // O_NONBLOCK afterwards makes reads block until data arrives or every writer has
            // closed.
            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            keeper = ::open(fifo.c_str(), O_WRONLY);
            ASSERT_GE(keeper, 0);
            ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
            // The limit is checked only between reads, so the early reader can take up to one 64
            // KiB buffer past 1,000,000 bytes before it closes. The capture's next write then
            // finds no reader.
            const size_t most = c.reader == Reader::Whole ? SIZE_MAX : 1000000;
            reading = std::thread([&taken, reader, most] {
                char buffer[65536];
                ssize_t got;
                while (taken.size() < most && (got = ::read(reader, buffer, sizeof buffer)) > 0) {
                    taken.append(buffer, static_cast<size_t>(got));
                }
                ::close(reader);
            });
        }
        // In the None case no read end exists, and the capture must refuse with a usage error
        // instead of blocking in open.
        const DmbtRun run = RunDmbt({"capture", "474MHz", "--seconds", "2", "-o", fifo, "--json"});
        // The keeper closes only after the run, so the reader sees end of stream just once both
        // writers are gone. The join comes before `taken` is read.
        if (keeper >= 0) ::close(keeper);
        if (reading.joinable()) reading.join();

        EXPECT_EQ(run.status, c.status) << run.out;
        const nlohmann::json result = run.Json();
        EXPECT_EQ(result.value("error", ""), Named(c.error, fifo));
        if (c.reader == Reader::Whole) {
            EXPECT_GT(taken.size(), 1000000u);
            // The reader received every byte the capture reports, and more than a megabyte of it.
            EXPECT_EQ(taken.size(), result["capture"]["bytes"].get<size_t>());
        }
    }
}

}  // namespace
