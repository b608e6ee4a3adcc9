// dmbt tune from end to end: a built-in channel locks and its statistics come
// back through the nodes; a channel that does not lock ends with status 1 and
// the receiver's reason.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

// The run must exit with success with stderr empty, lock the built-in multiplex at 474 MHz, and
// report signal readings inside fixed bounds along with traffic in both bus directions.
TEST(TuneCommandTest, ABuiltInChannelLocksWithItsStatisticsAndTraffic) {
    DmbtRun run = RunDmbt({"tune", "474MHz", "--json"});
    EXPECT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    EXPECT_EQ(run.err, "");
    nlohmann::json result = run.Json();
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["locked"], true);
    EXPECT_EQ(result["multiplex"], "City News");
    EXPECT_EQ(result["tuner_khz"], 474000);
    const nlohmann::json& signal = result["signal"];
    EXPECT_EQ(signal["present"], true);
    EXPECT_EQ(signal["locked"], true);
    // A locked signal always reads high.
    EXPECT_GE(signal["strength"], 88);
    EXPECT_LE(signal["strength"], 97);
    EXPECT_GE(signal["quality"], 82);
    EXPECT_LE(signal["quality"], 91);
    // The commit pauses 100 ms before it tunes.
    EXPECT_GT(result["commit_seconds"], 0.1);
    EXPECT_GT(result["bus"]["command"]["transfers"], 0);
    EXPECT_GT(result["bus"]["response"]["bytes"], 0);
    EXPECT_EQ(result["verifier"], nlohmann::json::array());
}

TEST(TuneCommandTest, TextSaysTheLockOnStdout) {
    // The bare number is read in kHz, as the 482.000 MHz tuner line shows.
    DmbtRun run = RunDmbt({"tune", "482000"});
    EXPECT_EQ(run.status, dmbt::kExitSuccess) << run.err;
    EXPECT_NE(run.out.find("lock                   locked (\"Sports\")"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("tuner                  482.000 MHz"), std::string::npos) << run.out;
    // The progress line goes to stderr while the result goes to stdout.
    EXPECT_NE(run.err.find("Tuning to 482.000 MHz..."), std::string::npos) << run.err;
}

TEST(TuneCommandTest, NoLockExitsOneWithTheReceiversReason) {
    struct Case {
        const char* frequency;
        const char* error;
    };
    // Three distinct reasons: nothing on the air, a frequency below the 450 MHz bottom of the
    // tuner's range, and a multiplex whose demodulator does not lock.
    const Case cases[] = {
        {"554MHz",
         "no lock at 554000 kHz: no multiplex detected (nothing on the air within reach of "
         "554.000 MHz)"},
        {"440MHz", "no lock at 440000 kHz: out of the tuner's range (450.000 MHz to 880.000 MHz)"},
        {"546MHz",
         "no lock at 546000 kHz: a multiplex is on the air (\"Noisy Relay\" at 546.000 MHz, "
         "-88.0 dBm at the tuner) but the demodulator did not lock; 20% of its packets are in "
         "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frequency);
        // Each frequency runs once as text and once as JSON. Both must fail with status 1 and
        // carry the same reason.
        DmbtRun text = RunDmbt({"tune", c.frequency});
        EXPECT_EQ(text.status, dmbt::kExitFailure);
        EXPECT_NE(text.out.find("no lock: "), std::string::npos) << text.out;
        EXPECT_NE(text.err.find("dmbt: " + std::string(c.error)), std::string::npos) << text.err;

        DmbtRun json = RunDmbt({"tune", c.frequency, "--json"});
        EXPECT_EQ(json.status, dmbt::kExitFailure);
        nlohmann::json result = json.Json();
        EXPECT_NE(result.value("error", "").find(c.error), std::string::npos) << json.out;
        EXPECT_EQ(result["exit_status"], dmbt::kExitFailure);
        EXPECT_EQ(result["locked"], false);
        EXPECT_EQ(result["signal"]["present"], false);
        // A failed lock reports the signal as absent with a strength no higher than 14.
        EXPECT_LE(result["signal"]["strength"], 14);
        // A tune that fails leaves the tuner parked.
        EXPECT_EQ(result["tuner_khz"], 466000);
        EXPECT_EQ(result["verifier"], nlohmann::json::array());
    }
}

}  // namespace
