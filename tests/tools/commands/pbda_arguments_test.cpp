// Bad arguments of the media center's and the vendor's subcommands: each is
// refused with exit status 2 and a message that names it, before a receiver
// is plugged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

// Every bad argument exits with status 2, writes nothing to stdout, and names the problem on
// stderr. The range cases cross their limits by one: 0x100 is 256 against 255, 8192 and 0x2000
// both exceed 8191, and 2000 exceeds 1024.
TEST(PbdaArgumentsTest, BadArgumentsExitTwoNamingTheProblem) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"gpnv"}, "ACTION is required"},
        {{"gpnv", "get"}, "usage: dmbt gpnv get NAME"},
        {{"gpnv", "set", "NAME"}, "usage: dmbt gpnv set NAME VALUE"},
        {{"gpnv", "drop"}, "drop"},
        {{"mmi", "help"}, "help"},
        {{"mmi", "setup", "-o", "/no/such/folder/page.html"}, "/no/such/folder/page.html"},
        {{"events", "--mux", "256"}, "--mux: \"256\" is not PID.TYPE.PROGRAM"},
        {{"events", "--mux", "8192.0.1"}, "--mux PID: \"8192\" is not a number from 0 to 8191"},
        {{"vendor", "tune"}, "usage: dmbt vendor tune FREQ"},
        {{"vendor", "tune", "fast"}, "fast"},
        {{"vendor", "i2c", "read", "0x100", "4"}, "ADDR: \"0x100\" is not a number from 0 to 255"},
        {{"vendor", "raw", "1ff"}, "BYTES: \"1ff\" is not a byte in hexadecimal"},
        {{"vendor", "pid", "1", "0x2000"}, "PID: \"0x2000\" is not a number from 0 to 8191"},
        {{"vendor", "message", "receive", "2000"}, "N: \"2000\" is not a number from 0 to 1024"},
        {{"vendor", "codes", "--press", "12"}, "--press: \"12\" is not KEY@TIME"},
        {{"vendor", "codes", "--press", "12@soon"}, "--press: \"12@soon\""},
        {{"vendor", "info", "--press", "12@1s"}, "--press goes with vendor codes"},
    };
    for (const Case& c : cases) {
        DmbtRun run = RunDmbt(c.args);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.status, dmbt::kExitUsage);
        EXPECT_NE(run.err.find(c.error), std::string::npos);
        // "Plugging" is what a run prints once it starts the receiver, so its absence shows each
        // refusal came first.
        EXPECT_EQ(run.err.find("Plugging"), std::string::npos) << "refused before anything ran";
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
