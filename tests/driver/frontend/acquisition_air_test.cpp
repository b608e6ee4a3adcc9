// Acquisitions against chosen air: the carrier words of the three scan rounds,
// the last round's two settings, a measured word the demodulator cannot be
// given, the settings kept after lock, a lock that the next acquisition must
// not inherit, and receivers that must not lock at all.
#include <gtest/gtest.h>

#include <algorithm>

#include "receiver/content/default_plan.h"
#include "tests/driver/frontend/acquisition_fixture.h"

namespace frontend_test {
namespace {

constexpr uint32_t kWideOffset = 0x113F10;
constexpr uint32_t kNarrowOffset = 0x89F88;

class AcquisitionAirTest : public AcquisitionTest {
  protected:
    std::vector<std::string> Only(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& event : Events())
            if (event.rfind(prefix, 0) == 0) out.push_back(event);
        return out;
    }
};

const receiver::Multiplex& DefaultMux(uint32_t khz) {
    const auto& air = receiver::DefaultBroadcastPlan()->multiplexes;
    return *std::find_if(air.begin(), air.end(),
                         [&](const receiver::Multiplex& mux) { return mux.frequency_khz == khz; });
}

// Decoded only with base + 0x89F88 under (2, 1): the three rounds' words in
// turn, and in the last round only the two settings with mode select 2.
TEST_F(AcquisitionAirTest, RoundsTakeTheirWordsAndTheLastKeepsToModeSelect2) {
    Plug();
    ZeroLatency();
    const uint32_t measured = DefaultMux(538000).MeasuredCarrier();
    Mark();
    ASSERT_TRUE(FrontEndTune(ks_device(), 538000));
    EXPECT_EQ(Only("carrier"), (std::vector<std::string>{Carrier(0), Carrier(0), Carrier(measured),
                                                         Carrier(measured + kWideOffset),
                                                         Carrier(measured + kNarrowOffset)}));
    EXPECT_EQ(g_FrontEnd.CarrierBase, measured);

    std::vector<std::string> events = Events();
    auto last_round = std::find(events.begin(), events.end(), Carrier(measured + kNarrowOffset));
    std::vector<std::string> settings;
    for (auto it = last_round; it != events.end(); ++it)
        if (it->rfind("0C=", 0) == 0 || it->rfind("18=", 0) == 0) settings.push_back(*it);
    EXPECT_EQ(settings, (std::vector<std::string>{"0C=82", "18=00", "0C=82", "18=01"}));
}

// A word whose low byte is 0xFF cannot travel in a parameter block: the
// measured word is taken as the base but never programmed, neither when first
// measured nor when the search gives up, and the multiplex is never decoded.
TEST_F(AcquisitionAirTest, MeasuredWordEndingInFFIsNeverProgrammed) {
    constexpr uint32_t kMeasured = 0x2D2E6BFF;
    Plug(Air({Mux(474000, 2, 0, 0, kMeasured)}));
    ZeroLatency();
    Mark();
    EXPECT_FALSE(FrontEndTune(ks_device(), 474000));
    EXPECT_EQ(Only("carrier"),
              (std::vector<std::string>{Carrier(0), Carrier(0), Carrier(kMeasured + kWideOffset),
                                        Carrier(kMeasured + kNarrowOffset)}));
    EXPECT_EQ(g_FrontEnd.CarrierBase, kMeasured);

    std::vector<std::string> events = Events();
    auto heard = std::find(events.begin(), events.end(), Polls(3));
    ASSERT_NE(heard, events.end());
    EXPECT_EQ(heard[1], "reset") << "the measured word is not written; the reset still is";
    EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
              (std::vector<std::string>{"reset", "76=FF", "77=AF", "loops on"}));
}

// After lock, 0x19 bits 1-6 take the mode the demodulator measured (0x1F
// bits 0-5; this one reports 0), bits 0 and 7 kept, then a reset. A failed
// access there does not undo the lock.
TEST_F(AcquisitionAirTest, LockKeepsTheMeasuredMode) {
    const struct {
        const char* name;
        uint64_t failing_transfer;  // after the last counter reading begins; 0: none
        std::vector<std::string> tail;
    } cases[] = {
        {"Kept", 0, {"19=80", "reset", "76=FF", "77=AF", "loops on"}},
        // The reading: 0x30 read and write, eight counter reads, 0x30 read and
        // write; then 0x1F, 0x19 and the write of 0x19.
        {"ReadOf1FFails", 25, {Check(1300), "76=FF", "77=AF", "loops on"}},
        {"ReadOf19Fails", 27, {Check(1300), "76=FF", "77=AF", "loops on"}},
        {"WriteOf19Fails", 29, {Check(1300), "76=FF", "77=AF", "loops on"}},
    };
    Plug(Air({Mux(474000, 2, 0, 0, 0x2D2E6B43)}));
    ZeroLatency();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(DemodWriteRegister(0x19, 0xFE), FeOk);
        Mark();
        // Heard after three polls, locked by the first check: its second
        // reading comes 30 + 1300 + 50 ms into the tune.
        if (c.failing_transfer != 0)
            At(start() + host::Milliseconds(1379), [this, &c] {
                host().usb().FailNthTransfer(c.failing_transfer,
                                             host::usb::TransferStatus::NotResponding);
            });
        EXPECT_TRUE(FrontEndTune(ks_device(), 474000));
        std::vector<std::string> events = Events();
        ASSERT_GE(events.size(), c.tail.size());
        EXPECT_EQ(std::vector<std::string>(events.end() - c.tail.size(), events.end()), c.tail);
    }
}

// The measured mode moves up one bit into 0x19 whatever its value; bits 0 and
// 7 of 0x19 stay as they were.
TEST_F(AcquisitionAirTest, LockCopiesTheMeasuredModeIntoR19) {
    const struct {
        uint32_t khz;
        uint8_t measured;
    } cases[] = {{474000, 0x2B}, {482000, 0x3F}, {490000, 0x01}};
    std::vector<receiver::Multiplex> muxes;
    for (const auto& c : cases) {
        muxes.push_back(Mux(c.khz, 2, 0, 0, 0x2D2E6B43));
        muxes.back().measured_mode = c.measured;
    }
    Plug(Air(muxes));
    ZeroLatency();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.khz);
        ASSERT_EQ(DemodWriteRegister(0x19, 0x80), FeOk);
        EXPECT_TRUE(FrontEndTune(ks_device(), c.khz));
        EXPECT_EQ(Reg(0x19) & 0x7E, c.measured << 1);
        EXPECT_EQ(Reg(0x19) & 0x80, 0x80);
    }
}

// The demodulator still decodes what the last acquisition locked, but this
// acquisition's set-up writes fail: it has confirmed nothing.
TEST_F(AcquisitionAirTest, FailedSetUpDoesNotInheritTheLastLock) {
    Plug();
    ASSERT_TRUE(FrontEndTune(ks_device(), 474000));
    host().scheduler().AdvanceBy(host::Milliseconds(100));
    ASSERT_TRUE(unit().Reception().locked);
    Mark();
    unit().FailCommand(0x85, 1);  // 0x30's read: its bit 7 is not touched
    unit().FailCommand(0x05, 1);  // 0x76 = 0x28
    EXPECT_EQ(DemodAcquire(), FeNoLock);
    EXPECT_FALSE(g_FrontEnd.LockAchieved);
    EXPECT_EQ(Events(), (std::vector<std::string>{"76=FF", "77=AF"}));
}

// Receivers that must never lock, whatever the driver does right: the signal
// is elsewhere, the demodulator's program is broken, or the carrier is beyond
// every word the search tries.
struct NoLockCase {
    const char* name;
    std::vector<receiver::Multiplex> air;
    ULONG khz;
    int corrupt_microcode_byte;  // -1: none
    bool signal_seen;
};

const NoLockCase kNoLockCases[] = {
    {"TunedAMegahertzAway", {Mux(474000, 2, 0, 0, 0x2D2E6B43)}, 475000, -1, false},
    {"TunedBesideTheCaptureRange", {Mux(474300, 2, 0, 0, 0x2D2E6B43)}, 474000, -1, false},
    {"OneMicrocodeByteWrong", {Mux(474000, 2, 0, 0, 0x2D2E6B43)}, 474000, 100, false},
    {"CarrierOutOfReach",
     {[] {
         receiver::Multiplex mux = Mux(474000, 2, 0, 0, 0x2D2E6B43);
         mux.measured_offset = 3 * kWideOffset;
         return mux;
     }()},
     474000,
     -1,
     true},
};

class AcquisitionNoLockTest : public AcquisitionTest,
                              public ::testing::WithParamInterface<NoLockCase> {};

TEST_P(AcquisitionNoLockTest, NeverLocks) {
    const NoLockCase& c = GetParam();
    Plug(Air(c.air));
    if (c.corrupt_microcode_byte >= 0) {
        // Program memory in load mode; the byte stored at its address with one
        // bit flipped; load mode left.
        const uint8_t address = static_cast<uint8_t>(c.corrupt_microcode_byte);
        ASSERT_EQ(DemodWriteRegister(0x38, 0x00), FeOk);
        ASSERT_EQ(DemodWriteRegister(0x3A, address), FeOk);
        ASSERT_EQ(DemodWriteRegister(0x3B, 0x00), FeOk);
        ASSERT_EQ(DemodWriteRegister(0x3C, DemodMicrocode[address] ^ 0x01), FeOk);
        ASSERT_EQ(DemodWriteRegister(0x38, 0x01), FeOk);
        ASSERT_FALSE(unit().Demodulator().microcode_running);
    }
    EXPECT_FALSE(FrontEndTune(ks_device(), c.khz));
    EXPECT_EQ(g_FrontEnd.SignalSeen, c.signal_seen);
    EXPECT_FALSE(unit().Reception().locked);
}

INSTANTIATE_TEST_SUITE_P(Air, AcquisitionNoLockTest, ::testing::ValuesIn(kNoLockCases),
                         [](const ::testing::TestParamInfo<NoLockCase>& info) {
                             return std::string(info.param.name);
                         });

// The same air with nothing wrong: the receivers above fail for their own
// fault, not for the multiplex's.
TEST_F(AcquisitionAirTest, ControlLocks) {
    Plug(Air({Mux(474000, 2, 0, 0, 0x2D2E6B43)}));
    ASSERT_EQ(DemodWriteRegister(0x38, 0x00), FeOk);
    ASSERT_EQ(DemodWriteRegister(0x3A, 100), FeOk);
    ASSERT_EQ(DemodWriteRegister(0x3B, 0x00), FeOk);
    ASSERT_EQ(DemodWriteRegister(0x3C, DemodMicrocode[100]), FeOk);
    ASSERT_EQ(DemodWriteRegister(0x38, 0x01), FeOk);
    ASSERT_TRUE(unit().Demodulator().microcode_running);
    EXPECT_TRUE(FrontEndTune(ks_device(), 474000));
}

}  // namespace
}  // namespace frontend_test
