// Every input file a run reads is refused the same way whichever option names
// it: a device that never ends, a FIFO nobody writes to, a folder, a missing
// file or one past its kind's cap is a bad argument (status 2) that names the
// option and the file, found before any machine is built and without waiting
// on the FIFO or reading the device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/registry/reg_file.h"
#include "tests/support/scratch_dir.h"
#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/scan/channel_file.h"
#include "tools/dmbt/session/session.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

std::string MiB(size_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + " MiB";
}

TEST(InputFileTest, EveryInputFileIsRefusedTheSameWayWhateverOptionNamesIt) {
    const std::string dir = test_support::ScratchDir();
    const std::string fifo = dir + "dmbt_input.fifo";
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Past every option's cap, and sparse: nothing of it is on the disk.
    const std::string huge = dmbt_test::WriteTempFile("input_huge", "");
    ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(dmbt::kPlanMaxBytes) + 1), 0);
    const std::string missing = dir + "dmbt_input_missing";

    struct Option {
        std::vector<std::string> args;  // the file goes last
        const char* option;
        size_t cap;
    };
    const Option options[] = {
        {{"plug", "--plan"}, "--plan", dmbt::kPlanMaxBytes},
        {{"plug", "--registry"}, "--registry", host::kRegFileMaxBytes},
        {{"capture", "-o", "-", "--service", "City News", "--channels"},
         "--channels",
         dmbt::kChannelFileMaxBytes},
    };
    struct Input {
        std::string path;
        std::string reason;  // "" for the option's cap
    };
    const Input inputs[] = {
        {"/dev/zero", "not a regular file"},
        {fifo, "not a regular file"},
        {dir, "not a regular file"},
        {missing, "cannot open: No such file or directory"},
        {huge, ""},
    };
    for (const Option& option : options) {
        for (const Input& input : inputs) {
            std::vector<std::string> args = option.args;
            args.push_back(input.path);
            args.push_back("--json");
            SCOPED_TRACE(std::string(option.option) + " " + input.path);
            const DmbtRun run = RunDmbt(args);
            EXPECT_EQ(run.status, dmbt::kExitUsage);
            const std::string reason =
                input.reason.empty() ? "larger than " + MiB(option.cap) : input.reason;
            EXPECT_EQ(run.Json()["error"],
                      std::string(option.option) + ": " + input.path + ": " + reason);
            // Refused before the machine was built: nothing else was said.
            EXPECT_EQ(run.err, "");
        }
    }
    ::unlink(fifo.c_str());
    ::unlink(huge.c_str());
}

}  // namespace
