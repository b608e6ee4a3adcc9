// Carrier-word steps as the demodulator receives them: the base word and its
// offsets, offsets from the word in force, the measured word becoming the
// base, the words a parameter block cannot carry, and failures.
#include <gtest/gtest.h>

#include "tests/driver/frontend/acquisition_fixture.h"

namespace frontend_test {
namespace {

class AcquisitionCarrierWordTest : public AcquisitionTest {
  protected:
    void SetUp() override { Plug(Air({})); }
};

constexpr uint32_t kBase = 0x2F286BCB;
constexpr uint32_t kCurrent = 0x1A2B3C4D;

struct StepCase {
    const char* name;
    ULONG step;
    uint32_t base;
    uint32_t current;  // what the demodulator reports in force
    std::vector<std::string> events;
    uint32_t base_after;
};

const StepCase kStepCases[] = {
    {"Base", 0, kBase, kCurrent, {Carrier(kBase), "reset"}, kBase},
    {"Wide", 1, kBase, kCurrent, {Carrier(kBase + 1130256), "reset"}, kBase},
    {"Narrow", 2, kBase, kCurrent, {Carrier(kBase + 565128), "reset"}, kBase},
    {"Up", 3, kBase, kCurrent, {Carrier(kCurrent + 240179), "reset"}, kBase},
    {"Down", 4, kBase, kCurrent, {Carrier(kCurrent - 240179), "reset"}, kBase},
    {"UpTwice", 5, kBase, kCurrent, {Carrier(kCurrent + 480358), "reset"}, kBase},
    {"DownTwice", 6, kBase, kCurrent, {Carrier(kCurrent - 480358), "reset"}, kBase},
    {"Measured", 7, kBase, kCurrent, {Carrier(kCurrent), "reset"}, kCurrent},
    // 32-bit words wrap.
    {"WideWraps", 1, 0xFFFFFF00, kCurrent, {Carrier(0x00113E10), "reset"}, 0xFFFFFF00},
    {"DownWraps", 4, kBase, 0x00000100, {Carrier(0xFFFC56CD), "reset"}, kBase},
    {"UpTwiceWraps", 5, kBase, 0xFFFFFFF0, {Carrier(0x00075456), "reset"}, kBase},
    // A low byte of 0xFF means "unchanged" in a parameter block: the word is
    // not written, the demodulator is still reset.
    {"BaseEndingInFF", 0, 0x123456FF, kCurrent, {"reset"}, 0x123456FF},
    {"UpEndingInFF", 3, kBase, 0x123456FF - 240179, {"reset"}, kBase},
    {"MeasuredEndingInFF", 7, kBase, 0xABCDEFFF, {"reset"}, 0xABCDEFFF},
};

TEST_F(AcquisitionCarrierWordTest, EachStepWritesItsWordAndResets) {
    for (const StepCase& c : kStepCases) {
        SCOPED_TRACE(c.name);
        PresetCarrier(c.current);
        g_FrontEnd.CarrierBase = c.base;
        Mark();
        EXPECT_EQ(DemodSetCarrierWord(c.step), FeOk);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(g_FrontEnd.CarrierBase, c.base_after);
    }
}

// Steps 3 to 7 take the word in force from the demodulator's measured-carrier
// registers, most significant first; steps 0 to 2 read nothing.
TEST_F(AcquisitionCarrierWordTest, OnlyStepsFromTheWordInForceReadIt) {
    for (ULONG step = 0; step <= 7; ++step) {
        SCOPED_TRACE(step);
        PresetCarrier(kCurrent);
        Mark();
        EXPECT_EQ(DemodSetCarrierWord(step), FeOk);
        std::vector<Access> reads;
        for (const Access& access : Accesses())
            if (!access.write && access.reg != 0x02) reads.push_back(access);
        if (step < 3) {
            EXPECT_TRUE(reads.empty());
        } else {
            EXPECT_EQ(reads, (std::vector<Access>{R(0x23, 0x1A), R(0x22, 0x2B), R(0x21, 0x3C),
                                                  R(0x20, 0x4D)}));
        }
    }
}

TEST_F(AcquisitionCarrierWordTest, UnknownStepTouchesNothing) {
    for (ULONG step : {8ul, 0xFFFFFFFFul}) {
        Mark();
        EXPECT_EQ(DemodSetCarrierWord(step), FeCarrierStep);
        EXPECT_TRUE(Accesses().empty());
        EXPECT_TRUE(BridgeExchanges().empty());
    }
}

// The word in force cannot be read: the offset steps go on from 0, the
// measured step fails without touching the base or the demodulator.
TEST_F(AcquisitionCarrierWordTest, FailedReadOfTheWordInForce) {
    const struct {
        ULONG step;
        FeStatus status;
        std::vector<std::string> events;
    } cases[] = {
        {3, FeOk, {Carrier(240179), "reset"}},
        {6, FeOk, {Carrier(0u - 480358u), "reset"}},
        {7, FeCarrierStep, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        PresetCarrier(kCurrent);
        g_FrontEnd.CarrierBase = kBase;
        Mark();
        host().usb().FailNthTransfer(1, host::usb::TransferStatus::NotResponding);
        EXPECT_EQ(DemodSetCarrierWord(c.step), c.status);
        EXPECT_EQ(Events(), c.events);
        EXPECT_EQ(g_FrontEnd.CarrierBase, kBase);
    }
}

TEST_F(AcquisitionCarrierWordTest, FailedResetIsAFailedStep) {
    g_FrontEnd.CarrierBase = kBase;
    Mark();
    // The four carrier writes come first, then the reset's read of 0x02.
    host().usb().FailNthTransfer(9, host::usb::TransferStatus::NotResponding);
    EXPECT_EQ(DemodSetCarrierWord(0), FeCarrierStep);
    EXPECT_EQ(Events(), (std::vector<std::string>{Carrier(kBase)}));
}

// A failed carrier write is not the step's concern: the reset decides.
TEST_F(AcquisitionCarrierWordTest, FailedCarrierWriteStillResets) {
    g_FrontEnd.CarrierBase = kBase;
    Mark();
    host().usb().FailNthTransfer(3, host::usb::TransferStatus::NotResponding);
    EXPECT_EQ(DemodSetCarrierWord(0), FeOk);
    EXPECT_EQ(Events(), (std::vector<std::string>{"08=CB", "reset"}));
}

}  // namespace
}  // namespace frontend_test
