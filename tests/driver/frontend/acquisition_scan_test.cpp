// One scan over the parameter table with nothing on the air: which entries
// are tried in each mode, and the entries that wait for an earlier signal
// detect.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/driver/frontend/acquisition_fixture.h"

namespace frontend_test {
namespace {

class AcquisitionScanTest : public AcquisitionTest {
  protected:
    void SetUp() override {
        Plug(Air({}));
        ZeroLatency();
    }
};

// Each entry as the demodulator receives it when 0x0C, 0x18 and 0x19 start
// clear: mode select, 0x19 bit 0 for entry 0 only, 0x18 bit 0, a reset, and a
// second of polls.
const std::vector<std::string> kEntry[] = {
    {"0C=02", "67=98", "6E=F0", "19=00", "18=00", "reset", Polls(100)},
    {"0C=00", "18=00", "reset", Polls(100)},
    {"0C=01", "18=01", "reset", Polls(100)},
    {"0C=02", "18=01", "reset", Polls(100)},
    {"0C=00", "18=01", "reset", Polls(100)},
};

struct ScanCase {
    const char* name;
    ULONG mode;
    bool signal_seen;  // by an earlier scan of the acquisition
    FeStatus status;
    std::vector<std::string> events;
};

const ScanCase kScanCases[] = {
    {"Mode0NeverHeard", 0, false, FeNoLock, Join({kEntry[0], kEntry[1], kEntry[2]})},
    {"Mode0Heard", 0, true, FeNoSignal,
     Join({kEntry[0], kEntry[1], kEntry[2], kEntry[3], kEntry[4]})},
    {"Mode1Heard", 1, true, FeNoSignal,
     Join({kEntry[0], kEntry[1], kEntry[2], kEntry[3], kEntry[4]})},
    {"Mode2Heard", 2, true, FeNoSignal, Join({kEntry[0], kEntry[3]})},
    {"Mode2NeverHeard", 2, false, FeNoLock, kEntry[0]},
};

TEST_F(AcquisitionScanTest, EntriesTriedByMode) {
    for (const ScanCase& c : kScanCases) {
        SCOPED_TRACE(c.name);
        for (uint8_t reg : {0x0C, 0x18, 0x19}) ASSERT_EQ(DemodWriteRegister(reg, 0x00), FeOk);
        g_FrontEnd.SignalSeen = c.signal_seen;
        g_FrontEnd.LockAchieved = FALSE;
        Mark();
        EXPECT_EQ(DemodScan(c.mode), c.status);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(ElapsedMs(), std::count(c.events.begin(), c.events.end(), Polls(100)) * 1000);
        EXPECT_EQ(g_FrontEnd.SignalSeen, c.signal_seen);
        EXPECT_FALSE(g_FrontEnd.LockAchieved);
    }
}

// A poll that cannot be read counts as no signal detect and the polling goes
// on for its full second.
TEST_F(AcquisitionScanTest, FailedPollCountsAsNoSignal) {
    g_FrontEnd.SignalSeen = FALSE;
    Mark();
    At(start() + host::Milliseconds(5), [this] { unit().FailCommand(0x85, 1); });
    EXPECT_EQ(DemodScan(0), FeNoLock);
    std::vector<std::string> events = Events();
    ASSERT_EQ(events.size(), 15u);
    EXPECT_EQ(events[6], Polls(99));
    // The lost poll's response waits out its time-out.
    EXPECT_EQ(ElapsedMs(), 3000u + 1000u);
}

// Only the mode select, 0x18 bit 0 and (entry 0) 0x19 bit 0 are set; the
// 32-bit fields hold 0x000000FF.
TEST(AcquisitionScanTable, HoldsOnlyItsSettings) {
    const uint8_t settings[kDemodScanEntries][3] = {
        {2, 0, 0}, {0, 0, 0xFF}, {1, 1, 0xFF}, {2, 1, 0xFF}, {0, 1, 0xFF}};
    for (size_t i = 0; i < kDemodScanEntries; ++i) {
        SCOPED_TRACE(i);
        uint8_t expected[32];
        memset(expected, 0xFF, sizeof expected);
        expected[0] = settings[i][0];
        expected[4] = settings[i][1];
        expected[6] = settings[i][2];
        for (size_t word : {16, 20, 24}) memset(expected + word + 1, 0x00, 3);
        uint8_t actual[32];
        memcpy(actual, &DemodScanTable[i], sizeof actual);
        EXPECT_EQ(std::vector<uint8_t>(actual, actual + 32),
                  std::vector<uint8_t>(expected, expected + 32));
    }
}

}  // namespace
}  // namespace frontend_test
