// Loading a .reg file tells what it did, step by step and line by line, and
// refuses input that is not a settings export before reading it whole.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "host/registry/reg_file.h"
#include "tests/host/kernel_test.h"

namespace {

using Action = host::RegFileStep::Action;

// A .reg file is written into the scratch directory, and the test then checks the report from
// loading it.
class RegFileReportTest : public KernelTest {
  protected:
    host::Registry& registry() { return host().registry(); }

    // The file-name prefix keeps these scratch files apart from other tests' files.
    static std::string TempPath(const std::string& name) {
        return test_support::ScratchDir() + "reg_file_report_" + name;
    }

    static std::string WriteFile(const std::string& name, const std::string& bytes) {
        std::string path = TempPath(name);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // This passes only when load throws std::runtime_error with message in its text. A normal
    // return adds a failure, and any other exception type escapes and fails the test.
    static void ExpectRefused(const std::function<void()>& load, const std::string& message) {
        try {
            load();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(message), std::string::npos) << error.what();
        }
    }
};

TEST_F(RegFileReportTest, EachStepIsReportedWithItsLineAndWhatWasStored) {
    host::RegFileReport report = host::LoadRegTextReporting(registry(), R"(REGEDIT4

[HKLM\SOFTWARE\A]
"Number"=dword:0000002a
"Long"=hex:00,01,\
  02
@="default"
"Gone"=-
"Number"=-
[-HKLM\SOFTWARE\A]
[-HKLM\SOFTWARE\Never]
)",
                                                            "a.reg");
    EXPECT_EQ(report.source, "a.reg");
    // There are seven steps: three sets, two value deletions and two key deletions. The missing
    // key's deletion is reported too.
    ASSERT_EQ(report.steps.size(), 7u);
    // HKLM in the file becomes \Registry\Machine in the stored path.
    const std::string key = "\\Registry\\Machine\\SOFTWARE\\A";

    const host::RegFileStep& number = report.steps[0];
    EXPECT_EQ(number.action, Action::SetValue);
    EXPECT_EQ(number.line, 4);
    EXPECT_EQ(number.key, key);
    EXPECT_EQ(number.name, "Number");
    EXPECT_EQ(number.value.type, static_cast<ULONG>(REG_DWORD));
    // The dword is stored low byte first, so 0000002a becomes 2A 00 00 00.
    EXPECT_EQ(number.value.data, (std::vector<uint8_t>{0x2A, 0, 0, 0}));

    // A continued value is reported at its first line.
    EXPECT_EQ(report.steps[1].line, 5);
    EXPECT_EQ(report.steps[1].value.data, (std::vector<uint8_t>{0, 1, 2}));

    // The default value has no name; text is stored as UTF-16 with its NUL.
    EXPECT_EQ(report.steps[2].name, "");
    EXPECT_EQ(report.steps[2].value.type, static_cast<ULONG>(REG_SZ));
    // "default" has 7 characters plus the NUL, which makes 8 UTF-16 units or 16 bytes.
    EXPECT_EQ(report.steps[2].value.data.size(), 16u);

    EXPECT_EQ(report.steps[3].action, Action::DeleteValue);
    EXPECT_FALSE(report.steps[3].existed);
    EXPECT_EQ(report.steps[4].action, Action::DeleteValue);
    EXPECT_TRUE(report.steps[4].existed);

    EXPECT_EQ(report.steps[5].action, Action::DeleteKey);
    EXPECT_EQ(report.steps[5].line, 10);
    EXPECT_EQ(report.steps[5].key, key);
    EXPECT_TRUE(report.steps[5].existed);
    EXPECT_FALSE(report.steps[6].existed);
    EXPECT_FALSE(registry().KeyExists(key));
}

TEST_F(RegFileReportTest, LoadingKeepsWhatTheFileDidBeforeABadLine) {
    ExpectRefused(
        [&] {
            host::LoadRegTextReporting(registry(),
                                       "REGEDIT4\n[HKLM\\SOFTWARE\\B]\n\"Kept\"=dword:1\n"
                                       "\"Bad\"=word:1\n",
                                       "b.reg");
        },
        "b.reg:4: unknown value data");
    EXPECT_EQ(registry().GetDword("\\Registry\\Machine\\SOFTWARE\\B", "Kept"), 1u);
}

TEST_F(RegFileReportTest, FilesThatAreNoSettingsExportAreRefusedBeforeTheyAreRead) {
    const std::string fifo = TempPath("fifo");
    // The FIFO is removed first in case an earlier run left one behind, since mkfifo fails when
    // the path exists.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* message;
    };
    const Case cases[] = {
        {"/dev/zero", "/dev/zero: not a regular file"},
        // Opening a FIFO for reading would wait for a writer forever.
        {fifo, "fifo: not a regular file"},
        {test_support::ScratchDir(), "not a regular file"},
        {TempPath("missing.reg"), "missing.reg: cannot open"},
        {WriteFile("large.reg", std::string(host::kRegFileMaxBytes + 1, ';')),
         "large.reg: larger than 4 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ExpectRefused([&] { host::LoadRegFileReporting(registry(), c.path); }, c.message);
    }
    std::remove(fifo.c_str());
    std::remove(TempPath("large.reg").c_str());
}

TEST_F(RegFileReportTest, AFileOfExactlyTheLimitIsRead) {
    // The limit is 1 << 20 = 1048576 bytes. A file of exactly that size is read, and a limit one
    // byte smaller, 1048575, refuses it.
    const size_t limit = 1 << 20;
    const std::string path = WriteFile("limit.bin", std::string(limit, 'x'));
    EXPECT_EQ(host::ReadBoundedFile(path, limit).size(), limit);
    ExpectRefused([&] { host::ReadBoundedFile(path, limit - 1); }, "larger than 1048575 bytes");
    std::remove(path.c_str());
}

}  // namespace
