// Confirming lock for one mode select when the counters never move: the two
// attempts with 0x19 bit 0 either way, the settling time of each mode select,
// mode select 1's carrier search around the word in force, and failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/driver/frontend/acquisition_fixture.h"

namespace frontend_test {
namespace {

class AcquisitionTryLockTest : public AcquisitionTest {
  protected:
    void SetUp() override {
        Plug(Air({}));
        ZeroLatency();
    }

    // The demodulator as a scan leaves it for DemodTryLock: the entry's mode
    // select in 0x0C.
    void Prepare(uint8_t mode_select) {
        ASSERT_EQ(DemodWriteRegister(0x0C, mode_select), FeOk);
        ASSERT_EQ(DemodWriteRegister(0x19, 0x00), FeOk);
        ASSERT_EQ(DemodWriteRegister(0x5D, 0x00), FeOk);
        PresetCarrier(kWord);
        Mark();
    }

    static constexpr uint32_t kWord = 0x2F286BCB;
};

// 0x19 bit 0 with its companions 0x67 and 0x6E (0x05 only with bit 0 set
// while mode select 1 is in force).
const std::vector<std::string> kBit0Clear = {"67=98", "6E=F0", "19=00", "reset"};
const std::vector<std::string> kBit0SetMode1 = {"67=AA", "6E=05", "19=01", "reset"};
const std::vector<std::string> kBit0SetOther = {"67=AA", "6E=F0", "19=01", "reset"};

// Up one step with the search mode, down across, back to the word in force,
// and the normal mode again.
const std::vector<std::string> kSearch = {
    "66=01",
    "5F=00",
    "5D=60",
    Carrier(0x2F286BCB + 240179),
    "reset",
    Check(1500),
    Carrier(0x2F286BCB - 240179),
    "reset",
    Check(1500),
    Carrier(0x2F286BCB),
    "reset",
    "66=00",
    "5F=20",
    "5D=00",
    "5D=40",
};

struct TryLockCase {
    const char* name;
    uint8_t mode_select;
    FeStatus status;
    std::vector<std::string> events;
    uint64_t elapsed_ms;
};

const TryLockCase kTryLockCases[] = {
    {"ModeSelect0", 0, FeErrorRate, Join({kBit0Clear, {Check(1200)}, kBit0SetOther, {Check(1200)}}),
     2 * 1250},
    {"ModeSelect2", 2, FeErrorRate, Join({kBit0Clear, {Check(1300)}, kBit0SetOther, {Check(1300)}}),
     2 * 1350},
    {"ModeSelect1SearchesTheCarrier", 1, FeErrorRate,
     Join({kBit0SetMode1, {Check(1500)}, kSearch, kBit0Clear, {Check(1500)}, kSearch}), 6 * 1550},
    {"ModeSelect3", 3, FeBadMode, kBit0Clear, 0},
};

TEST_F(AcquisitionTryLockTest, TwoAttemptsPerModeSelect) {
    for (const TryLockCase& c : kTryLockCases) {
        SCOPED_TRACE(c.name);
        Prepare(c.mode_select);
        EXPECT_EQ(DemodTryLock(c.mode_select), c.status);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(ElapsedMs(), c.elapsed_ms);
    }
}

TEST_F(AcquisitionTryLockTest, FailedSettingEndsAtOnce) {
    const struct {
        const char* name;
        uint64_t failing_transfer;
        std::vector<std::string> events;
    } cases[] = {
        {"ReadOf19", 1, {}},
        // 0x19's read, 0x67, 0x6E and 0x19 come before the reset's read.
        {"SoftReset", 9, {"67=98", "6E=F0", "19=00"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(0);
        host().usb().FailNthTransfer(c.failing_transfer, host::usb::TransferStatus::NotResponding);
        EXPECT_EQ(DemodTryLock(0), FeReadFailed);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(ElapsedMs(), 0u);
    }
}

// A failed step of the carrier search ends that attempt with its status: the
// first attempt's failure leaves the second to decide, the second's is the
// result. Three writes are lost from the second counter reading of the
// attempt's first check on: 0x30 twice around the reading, then 0x66.
TEST_F(AcquisitionTryLockTest, FailedSearchStepEndsTheAttempt) {
    const struct {
        const char* name;
        uint64_t arm_ms;  // during the wait before that reading
        FeStatus status;
        size_t checks;
    } cases[] = {
        {"FirstAttempt", 1549, FeErrorRate, 4},
        {"SecondAttempt", 3 * 1550 + 1549, FeWriteFailed, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(1);
        At(start() + host::Milliseconds(c.arm_ms), [this] { unit().FailCommand(0x05, 3); });
        EXPECT_EQ(DemodTryLock(1), c.status);
        std::vector<std::string> events = Events();
        // The lost write of 0x30 delays the second reading by its time-out.
        EXPECT_EQ(
            std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("check 1500+", 0) == 0; }),
            static_cast<long>(c.checks));
        EXPECT_EQ(std::count(events.begin(), events.end(), "66=01"), 1) << "one search ran";
    }
}

}  // namespace
}  // namespace frontend_test
