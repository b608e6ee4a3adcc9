// What the demodulator detects, measures and decodes of the multiplex the tuner
// delivers, judged from its registers alone.
#include <gtest/gtest.h>

#include <functional>

#include "tests/receiver/chips/rf_demodulator_fixture.h"

namespace receiver_test {
namespace {

using receiver::kDetectSettleNs;

// Settle brings the chip up on the test multiplex. The detect bit must still be clear one
// nanosecond before kDetectSettleNs and set exactly at it, which pins the boundary to the tick.
TEST_F(RfDemodulator, DetectAppearsOnceSettledAfterTheReset) {
    Settle(TestMultiplex());
    Wait(kDetectSettleNs - 1);
    EXPECT_FALSE(Detect());
    Wait(1);
    EXPECT_TRUE(Detect());
    // Another reset starts the wait again.
    SoftReset();
    // The reset clears the bit at once rather than after a delay.
    EXPECT_FALSE(Detect());
    Wait(kDetectSettleNs);
    EXPECT_TRUE(Detect());
}

// The name becomes the test's printed name. The spoil function changes one register, or the
// tuning, on a demodulator that is already detecting.
struct DetectCase {
    const char* name;
    std::function<void(RfDemodulator&)> spoil;
};

// Each DetectCase runs against its own freshly built fixture, so one case's spoil cannot leak into
// the next.
class RfDetectConditions : public RfDemodulator,
                           public ::testing::WithParamInterface<DetectCase> {};

// Each condition taken away on its own: the bit never comes, and when taken
// away from a settled signal the bit goes at once.
TEST_P(RfDetectConditions, EachIsNeeded) {
    Settle(TestMultiplex());
    Wait(kDetectSettleNs);
    ASSERT_TRUE(Detect());
    GetParam().spoil(*this);
    EXPECT_FALSE(Detect());
    // Ten seconds is far past the settle time, so a bit still clear here is held off by the spoilt
    // condition and not by timing.
    Wait(10 * kSecond);
    EXPECT_FALSE(Detect());
    // Lock is expected to go along with detection in every case.
    EXPECT_FALSE(Locked());
}

// The last argument turns each case's name into the test name, so the names must be distinct
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Detect, RfDetectConditions,
    ::testing::Values(
        DetectCase{"ModeSelectOfAnotherMultiplex", [](RfDemodulator& t) { t.Write(0x0C, 0x02); }},
        DetectCase{"ModeSelectZero", [](RfDemodulator& t) { t.Write(0x0C, 0x00); }},
        DetectCase{"HeldInReset", [](RfDemodulator& t) { t.Write(0x02, 0x00); }},
        DetectCase{"TunedOffTheMultiplex", [](RfDemodulator& t) { t.Tune(482000000); }},
        DetectCase{"MicrocodeStopped",
                   [](RfDemodulator& t) {
                       // A new load stops the program with its first store.
                       t.Write(0x39, 0x00);
                       t.Write(0x38, 0x00);
                       // This one store of the real program's first byte is enough to stop the
                       // running program; the rest of the load never follows.
                       t.Write(0x3C, Microcode()[0]);
                   }}),
    [](const auto& info) { return info.param.name; });

TEST_F(RfDemodulator, OtherBitsOfTheModeRegisterDoNotMatter) {
    // Bits 0x80 and 0x04 are set next to mode_select, and detection still comes, so these two bits
    // play no part in the match.
    Write(0x0C, 0x80 | 0x04 | TestMultiplex().mode_select);
    // There is no Settle here: the register write and SoftReset alone must bring the signal up
    // after kDetectSettleNs.
    SoftReset();
    Wait(kDetectSettleNs);
    EXPECT_TRUE(Detect());
}

TEST_F(RfDemodulator, ChangingModeSelectRestartsTheSettling) {
    Settle(TestMultiplex());
    Wait(kDetectSettleNs);
    Write(0x0C, 0x00);
    // The register ends on the same value it started with, yet the change drops the bit and
    // restarts the full settle time.
    Write(0x0C, TestMultiplex().mode_select);
    EXPECT_FALSE(Detect());
    Wait(kDetectSettleNs);
    EXPECT_TRUE(Detect());
}

TEST_F(RfDemodulator, OneMicrocodeByteWrongNeverDetects) {
    std::vector<uint8_t> program = Microcode();
    // The low bit of byte 100 is flipped. Build comes before loading so that no earlier good
    // program is left running.
    program[100] ^= 0x01;
    Build();
    LoadMicrocode(program);
    ASSERT_FALSE(demod->MicrocodeRunning());
    Settle(TestMultiplex());
    Wait(10 * kSecond);
    EXPECT_FALSE(Detect());
}

TEST_F(RfDemodulator, CarrierRegistersMeasureOnlyWhileTheSignalIsDetected) {
    const receiver::Multiplex mux = TestMultiplex();
    Settle(mux);
    ProgramCarrier(0x12345678);
    EXPECT_EQ(Word(0x20), 0x12345678u);  // free running on the programmed word
    Wait(kDetectSettleNs);
    // Once detected, the register reports the multiplex's carrier word less its measured offset,
    // whatever word was programmed.
    EXPECT_EQ(Word(0x20), mux.carrier_word - mux.measured_offset);
    SoftReset();
    // After the reset, detection is gone and the register falls back to the programmed word, which
    // Reception also reports.
    EXPECT_EQ(Word(0x20), 0x12345678u);
    EXPECT_EQ(demod->Reception(now).programmed_carrier, 0x12345678u);
}

TEST_F(RfDemodulator, MeasuredCarrierWrapsBelowZero) {
    plan.multiplexes[0].carrier_word = 0x00000100;
    // Worked through: 0x100 - (-0x300) = 0x400, and further down 0x100 - 0x300 wraps modulo 2^32
    // to 0xFFFFFE00.
    plan.multiplexes[0].measured_offset = static_cast<uint32_t>(-0x300);
    Build();
    Settle(plan.multiplexes[0]);
    Wait(kDetectSettleNs);
    EXPECT_EQ(Word(0x20), 0x00000400u);

    plan.multiplexes[0].measured_offset = 0x300;
    // Build is called again so that the changed plan takes effect.
    Build();
    Settle(plan.multiplexes[0]);
    Wait(kDetectSettleNs);
    EXPECT_EQ(Word(0x20), 0xFFFFFE00u);
}

struct DecodeCase {
    const char* name;
    // r18 and r19 go into the multiplex's r18_bit0 and r19_bit0. decodes is the lock state
    // expected from them.
    uint8_t r18;
    uint8_t r19;
    int64_t carrier_off;  // programmed word less the multiplex's
    bool decodes;
};

class RfDecoding : public RfDemodulator, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(RfDecoding, NeedsBothReceiveOptionsAndACarrierWithinPullIn) {
    const DecodeCase& c = GetParam();
    receiver::Multiplex settings = TestMultiplex();
    settings.r18_bit0 = c.r18;
    settings.r19_bit0 = c.r19;
    // The offset is added in 64 bits and then truncated, so a negative offset wraps the 32-bit
    // word.
    settings.carrier_word = static_cast<uint32_t>(TestMultiplex().carrier_word + c.carrier_off);
    Settle(settings);
    Wait(kDetectSettleNs);
    ASSERT_TRUE(Detect());  // detection depends on neither
    EXPECT_EQ(Locked(), c.decodes);
    // The figures must report the same lock state as the lock register.
    EXPECT_EQ(demod->Figures().locked, c.decodes);
}

// The cases sit exactly on the pull-in and one step beyond it on each side, which shows the bound
// is inclusive.
const int64_t kPullIn = TestMultiplex().pull_in;

INSTANTIATE_TEST_SUITE_P(Decode, RfDecoding,
                         ::testing::Values(DecodeCase{"OnTheCarrier", 1, 0, 0, true},
                                           DecodeCase{"AtPullInAbove", 1, 0, kPullIn, true},
                                           DecodeCase{"AtPullInBelow", 1, 0, -kPullIn, true},
                                           DecodeCase{"OneStepOutAbove", 1, 0, kPullIn + 1, false},
                                           DecodeCase{"OneStepOutBelow", 1, 0, -kPullIn - 1, false},
                                           DecodeCase{"R18Wrong", 0, 0, 0, false},
                                           DecodeCase{"R19Wrong", 1, 1, 0, false},
                                           DecodeCase{"BothWrong", 0, 1, 0, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RfDemodulator, PullInReachesAcrossTheWrapOfTheCarrierWord) {
    plan.multiplexes[0].carrier_word = 0x00000010;
    Build();
    receiver::Multiplex settings = plan.multiplexes[0];
    // Modulo 2^32, 0x00000010 - 0xFFFFFF10 = 0x100. The lock shows that the distance is taken
    // across the wrap as 256 and not as about four billion.
    settings.carrier_word = 0xFFFFFF10;
    Settle(settings);
    Wait(kDetectSettleNs);
    EXPECT_TRUE(Locked());
}

// Decoding follows each write at once, with no new settle. Setting 0x19 loses lock but keeps
// detection, clearing it restores lock, and a carrier 60001 steps away loses lock again.
TEST_F(RfDemodulator, SettingsTakeEffectAsWritten) {
    Settle(TestMultiplex());
    Wait(kDetectSettleNs);
    ASSERT_TRUE(Locked());
    Write(0x19, 0x01);
    EXPECT_FALSE(Locked());
    EXPECT_TRUE(Detect());
    Write(0x19, 0x00);
    EXPECT_TRUE(Locked());
    // The test relies on 60001 lying beyond TestMultiplex().pull_in.
    ProgramCarrier(TestMultiplex().carrier_word + 60001);
    EXPECT_FALSE(Locked());
}

}  // namespace
}  // namespace receiver_test
