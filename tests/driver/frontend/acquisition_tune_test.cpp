// A tune on a frequency where nothing is on the air: the set-up of tuner and
// demodulator, the first scan giving up without trying the other carrier
// offsets, the restore, and the acquisitions that end early without it.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/driver/frontend/acquisition_fixture.h"

namespace frontend_test {
namespace {

// Nothing is on the air here.
constexpr ULONG kQuietKhz = 554000;

class AcquisitionTuneTest : public AcquisitionTest {
  protected:
    void SetUp() override {
        Plug(Air({}));
        ZeroLatency();
    }
};

// The first scan of a demodulator fresh from its initialisation (0x0C, 0x18
// and 0x19 clear), one second of polls per entry.
const std::vector<std::string> kFirstScanNoSignal = {
    "0C=82", "67=98", "6E=F0", "19=00",    "18=00", "reset", Polls(100),  // entry 0
    "0C=80", "18=00", "reset", Polls(100),                                // entry 1
    "0C=81", "18=01", "reset", Polls(100),                                // entry 2
};

TEST_F(AcquisitionTuneTest, NoSignalGivesUpAfterTheFirstScanAndRestores) {
    g_FrontEnd.CurrentDevice = nullptr;  // the tune names its own device
    Mark();
    EXPECT_FALSE(FrontEndTune(ks_device(), kQuietKhz));

    std::vector<std::string> expected = Join({
        {"reset"},
        {"07=0C", Carrier(0)},            // carrier registers zeroed
        {"0C=80", "39=00", "3D=04"},      // receiver set up
        {"loops off", "76=28", "77=28"},  // acquisition
        {Carrier(0), "reset"},            // mode 0: the base word
        kFirstScanNoSignal,               // no signal: modes 1 and 2 skipped
        {Carrier(0), "reset"},            // back to the base word
        {"76=FF", "77=AF", "loops on"},   // restore
    });
    EXPECT_EQ(Events(), expected);
    EXPECT_EQ(ElapsedMs(), 3 * 100 * 10u) << "three entries of 100 polls of 10 ms";

    EXPECT_EQ(unit().Tuner().frequency_khz, kQuietKhz);
    EXPECT_EQ(Reg(0x76), 0xFF);
    EXPECT_EQ(Reg(0x77), 0xAF);
    EXPECT_EQ(Reg(0x30) & 0x80, 0x80);
    EXPECT_FALSE(g_FrontEnd.SignalSeen);
    EXPECT_FALSE(g_FrontEnd.LockAchieved);
    EXPECT_EQ(g_FrontEnd.CarrierStartWord, 0u);
    EXPECT_EQ(g_FrontEnd.CarrierBase, 0u);
    EXPECT_EQ(g_FrontEnd.CurrentDevice, ks_device());
}

TEST_F(AcquisitionTuneTest, TunerGetsTheFrequencyInWholeMegahertz) {
    const struct {
        ULONG khz;
        uint32_t tuned_khz;
    } cases[] = {{554000, 554000}, {554999, 554000}, {466001, 466000}, {52500, 52000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.khz);
        EXPECT_FALSE(FrontEndTune(ks_device(), c.khz));
        EXPECT_EQ(unit().Tuner().frequency_khz, c.tuned_khz);
    }
}

// Which data transfer of the set-up fails (counted from the tune's start: each
// register access is a command and its response, the tuner's two writes sit
// between the soft reset and register 0x07), and what the set-up did before the
// acquisition's own "loops off".
struct SetUpCase {
    const char* name;
    uint64_t failing_transfer;
    std::vector<std::string> set_up;
    uint32_t start_word;  // the carrier word the acquisition starts from
};

const SetUpCase kSetUpCases[] = {
    {"ReadOf07", 11, {"reset", "0C=80", "39=00", "3D=04"}, kCarrierStartWordInitial},
    {"WriteOf0A",
     19,
     {"reset", "07=0C", "08=00", "09=00", "0C=80", "39=00", "3D=04"},
     kCarrierStartWordInitial},
    {"ReadOf0C", 23, {"reset", "07=0C", Carrier(0)}, 0},
    {"WriteOf39", 27, {"reset", "07=0C", Carrier(0), "0C=80"}, 0},
};

TEST_F(AcquisitionTuneTest, EachSetUpSequenceStopsAtItsFirstFailure) {
    for (const SetUpCase& c : kSetUpCases) {
        SCOPED_TRACE(c.name);
        FrontEndInitialize();
        Mark();
        host().usb().FailNthTransfer(c.failing_transfer, host::usb::TransferStatus::NotResponding);
        EXPECT_FALSE(FrontEndTune(ks_device(), kQuietKhz));

        std::vector<std::string> events = Events();
        auto acquisition = std::find(events.begin(), events.end(), "loops off");
        ASSERT_NE(acquisition, events.end());
        EXPECT_EQ(std::vector<std::string>(events.begin(), acquisition), c.set_up);
        EXPECT_EQ(g_FrontEnd.CarrierStartWord, c.start_word);
        ASSERT_GT(events.end() - acquisition, 4);
        EXPECT_EQ(acquisition[3], Carrier(c.start_word)) << "mode 0 starts from the start word";
        // Registers 0x0C and 0x07 are left as the sequences put them, for the next case.
        ASSERT_EQ(DemodWriteRegister(0x07, 0x00), FeOk);
        ASSERT_EQ(DemodWriteRegister(0x0C, 0x00), FeOk);
    }
}

// A failed set-up write skips the scans, and the previous acquisition's lock
// must not be reported for this one.
TEST_F(AcquisitionTuneTest, FailedSetUpWriteReportsNoLockAndRestores) {
    const struct {
        const char* name;
        uint64_t failing_transfer;  // 1 and 3: 0x30's read and write; 5: 0x76; 7: 0x77
        std::vector<std::string> events;
    } cases[] = {
        {"0x76", 5, {"loops off", "76=FF", "77=AF", "loops on"}},
        {"0x77", 7, {"loops off", "76=28", "76=FF", "77=AF", "loops on"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_FrontEnd.LockAchieved = TRUE;
        Mark();
        host().usb().FailNthTransfer(c.failing_transfer, host::usb::TransferStatus::NotResponding);
        EXPECT_EQ(DemodAcquire(), FeNoLock);
        EXPECT_FALSE(g_FrontEnd.LockAchieved);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(ElapsedMs(), 0u);
    }
}

TEST_F(AcquisitionTuneTest, FailedBaseWordEndsTheAcquisitionWithoutRestore) {
    Mark();
    // The soft reset after the base word: 0x30 read and write, 0x76, 0x77 and
    // the four carrier registers come first.
    host().usb().FailNthTransfer(17, host::usb::TransferStatus::NotResponding);
    EXPECT_EQ(DemodAcquire(), FeNoLock);
    EXPECT_EQ(Events(), (std::vector<std::string>{"loops off", "76=28", "77=28",
                                                  Carrier(kCarrierStartWordInitial)}));
    EXPECT_EQ(Reg(0x76), 0x28);
    EXPECT_EQ(Reg(0x77), 0x28);
    EXPECT_EQ(Reg(0x30) & 0x80, 0);
    std::vector<host::usb::TraceEntry> exchanges = BridgeExchanges();
    ASSERT_FALSE(exchanges.empty());
    EXPECT_EQ(exchanges.back().endpoint, kCommandEndpoint);
    EXPECT_NE(exchanges.back().status, STATUS_SUCCESS)
        << "nothing is sent after the failed read of 0x02";
}

TEST_F(AcquisitionTuneTest, FailedReturnToTheBaseWordEndsWithoutRestore) {
    Mark();
    // During the last poll's wait: that poll and the soft reset's read of 0x02
    // after the base word are lost.
    At(start() + host::Milliseconds(2999), [this] { unit().FailCommand(0x85, 2); });
    EXPECT_EQ(DemodAcquire(), FeNoLock);

    std::vector<std::string> events = Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], Polls(99));
    EXPECT_EQ(events.back(), Carrier(kCarrierStartWordInitial));
    EXPECT_EQ(Reg(0x76), 0x28);
    EXPECT_EQ(Reg(0x77), 0x28);
    EXPECT_EQ(Reg(0x30) & 0x80, 0);
}

// The restore stops at its first failed write and leaves the loops off.
TEST_F(AcquisitionTuneTest, FailedRestoreWriteReportsNoLock) {
    Mark();
    // During the last poll's wait; then come that poll, the base word's four
    // writes, its soft reset's read and two writes, and 0x76.
    At(start() + host::Milliseconds(2999),
       [this] { host().usb().FailNthTransfer(17, host::usb::TransferStatus::NotResponding); });
    EXPECT_EQ(DemodAcquire(), FeNoLock);
    std::vector<std::string> events = Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(events.end() - 3, events.end()),
              (std::vector<std::string>{Polls(100), Carrier(kCarrierStartWordInitial), "reset"}));
    EXPECT_EQ(Reg(0x76), 0x28);
    EXPECT_EQ(Reg(0x77), 0x28);
    EXPECT_EQ(Reg(0x30) & 0x80, 0);
}

}  // namespace
}  // namespace frontend_test
