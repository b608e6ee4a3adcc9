// dmbt scan from end to end: a small range of the built-in air, every channel
// committed, the ones on the air found.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

// The range 466 to 490 MHz in 8 MHz steps gives four channels: 466, 474, 482 and 490 MHz. All but
// the first lock, which makes three locked.
TEST(ScanCommandTest, FindsTheBuiltInChannelsOfARange) {
    DmbtRun run = RunDmbt({"scan", "--from", "466MHz", "--to", "490MHz", "--json"});
    EXPECT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    EXPECT_EQ(run.err, "");
    nlohmann::json result = run.Json();
    EXPECT_EQ(result["scanned"], 4);
    EXPECT_EQ(result["locked"], 3);
    ASSERT_EQ(result["channels"].size(), 4u);
    // A null entry marks a channel expected not to lock; the others name the multiplex each must
    // report.
    const char* names[] = {nullptr, "City News", "Sports", "Movies"};
    for (size_t i = 0; i < 4; ++i) {
        const nlohmann::json& channel = result["channels"][i];
        SCOPED_TRACE(channel.dump());
        // For example, i = 3 gives 466000 + 24000 = 490000 kHz.
        EXPECT_EQ(channel["frequency_khz"], 466000 + 8000 * i);
        EXPECT_EQ(channel["locked"], names[i] != nullptr);
        if (names[i] != nullptr) {
            EXPECT_EQ(channel["multiplex"], names[i]);
        }
    }
    EXPECT_EQ(result["verifier"], nlohmann::json::array());
}

// Two channels from 474 to 482 MHz both lock. A range where nothing locks still exits with
// success, and the count is worded in the singular.
TEST(ScanCommandTest, TextListsWhatLockedAndNoneIsNoFailure) {
    DmbtRun found = RunDmbt({"scan", "--from", "474MHz", "--to", "482MHz"});
    EXPECT_EQ(found.status, dmbt::kExitSuccess) << found.err;
    EXPECT_NE(found.out.find("2 of 2 channels locked"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("  474.000 MHz"), std::string::npos) << found.out;
    EXPECT_NE(found.out.find("Sports"), std::string::npos) << found.out;

    DmbtRun empty = RunDmbt({"scan", "--from", "554MHz", "--to", "554MHz"});
    EXPECT_EQ(empty.status, dmbt::kExitSuccess) << empty.err;
    EXPECT_NE(empty.out.find("0 of 1 channel locked"), std::string::npos) << empty.out;
}

}  // namespace
