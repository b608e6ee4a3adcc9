// Channel setting: the synthesizer words, the tracking filter and the
// baseband register as the tuner receives them, and the frequency its PLL
// then runs at.
#include <gtest/gtest.h>

#include "driver/frontend/tuner.h"
#include "tests/driver/frontend/frontend_stack.h"

namespace frontend_test {
namespace {

// Each test starts from a plugged, initialised unit, so register 0x01 already holds its init value
// before any channel is set.
class TunerSetFrequencyTest : public FrontEndStackTest {
  protected:
    void SetUp() override { Plug(); }
};

// n is the MHz divided by the 6 MHz reference and fraction the remainder scaled by 2^20,
// truncated: 475 = 79 x 6 + 1, and 2^20 / 6 = 174762.67 gives 0x2AAAA.
struct SynthesizerCase {
    ULONG mhz;
    uint8_t n;
    uint32_t fraction;
};

// Every remainder of the 6 MHz reference, and the parking frequency.
const SynthesizerCase kSynthesizerCases[] = {
    {474, 79, 0x00000}, {475, 79, 0x2AAAA},  {476, 79, 0x55555},
    {477, 79, 0x80000}, {478, 79, 0xAAAAA},  {479, 79, 0xD5555},
    {466, 77, 0xAAAAA}, {858, 143, 0x00000}, {52, 8, 0xAAAAA},
};

TEST_F(TunerSetFrequencyTest, WritesSynthesizerThenBaseband) {
    for (const SynthesizerCase& c : kSynthesizerCases) {
        SCOPED_TRACE(::testing::Message() << c.mhz << " MHz");
        // Read before the write: only the low nibble of register 0x01 carries fraction bits
        // 16..19, and its high nibble must survive.
        uint8_t r01 = unit().Tuner().registers[0x01];
        size_t mark = TunerMark();
        ClearTrace();
        EXPECT_EQ(TunerSetFrequency(c.mhz), 1u);

        std::vector<receiver::TunerWrite> writes = TunerWritesSince(mark);
        // Registers 0x00..0x04 go in one write, its fifth byte being the tracking filter of
        // register 0x04, then 0x0A goes alone.
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(writes[0].start, 0x00);
        ASSERT_EQ(writes[0].data.size(), 5u);
        EXPECT_EQ(writes[0].data[0], c.n);
        EXPECT_EQ(writes[0].data[1], (r01 & 0xF0) | (c.fraction >> 16));
        EXPECT_EQ(writes[0].data[2], (c.fraction >> 8) & 0xFF);
        EXPECT_EQ(writes[0].data[3], c.fraction & 0xFF);
        EXPECT_EQ(writes[1].start, 0x0A);
        EXPECT_EQ(writes[1].data.size(), 1u);
        EXPECT_EQ(unit().Tuner().frequency_khz, c.mhz * 1000);

        std::vector<Bytes> commands = Commands();
        ASSERT_EQ(commands.size(), 2u);
        // The second byte is the data length plus two: 0x07 for five register bytes and 0x03 for
        // one, matching command sizes 9 and 5.
        EXPECT_EQ(Bytes(commands[0].begin(), commands[0].begin() + 4),
                  (Bytes{0x04, 0x07, 0xC0, 0x00}));
        EXPECT_EQ(commands[0].size(), 9u);
        EXPECT_EQ(Bytes(commands[1].begin(), commands[1].begin() + 4),
                  (Bytes{0x04, 0x03, 0xC0, 0x0A}));
        EXPECT_EQ(commands[1].size(), 5u);
    }
}

// 466 is 77 x 6 + 4: N = 77 = 0x4D and fraction 0xAAAAA, so 0x01 keeps its high nibble 1 and takes
// 0xA, and 0x02 and 0x03 are 0xAA.
TEST_F(TunerSetFrequencyTest, ParkingFrequencyRegisters) {
    EXPECT_EQ(TunerSetFrequency(466), 1u);
    receiver::TunerView tuner = unit().Tuner();
    EXPECT_EQ(tuner.registers[0x00], 0x4D);
    EXPECT_EQ(tuner.registers[0x01], 0x1A);
    EXPECT_EQ(tuner.registers[0x02], 0xAA);
    EXPECT_EQ(tuner.registers[0x03], 0xAA);
}

// The unit's own calibration, applied the way the tuner's datasheet rule
// reads: band nibble by the 725 MHz split, low nibble interpolated.
uint8_t ExpectedTracking(const receiver::TunerView& tuner, int mhz) {
    uint8_t row1 = tuner.rom[0];
    uint8_t row2 = tuner.rom[1];
    int high = mhz < 725 ? row1 >> 4 : row1 & 0x0F;
    int low470 = row2 & 0x0F;
    int low780 = row2 >> 4;
    // With row2 = 0xC2 at 626 MHz: low470 = 2, low780 = 12, d = 10 x 156 / 310 = 5, nibble 7;
    // division truncates toward zero, and a negative sum wraps as a byte and then clamps to 15.
    int d = (low780 - low470) * (mhz - 470) / 310;
    uint8_t s = static_cast<uint8_t>(d + low470);
    return static_cast<uint8_t>(high << 4 | (s <= 15 ? s : 15));
}

TEST_F(TunerSetFrequencyTest, TrackingFilterFollowsTheUnitsCalibration) {
    // 724 and 725 sit either side of the band split, where the band nibble switches from row1's
    // high nibble to its low one.
    for (int mhz : {474, 626, 724, 725, 780, 858}) {
        SCOPED_TRACE(::testing::Message() << mhz << " MHz");
        TunerSetFrequency(mhz);
        receiver::TunerView tuner = unit().Tuner();
        EXPECT_EQ(tuner.registers[0x04], ExpectedTracking(tuner, mhz));
    }
}

TEST_F(TunerSetFrequencyTest, UncalibratedTunerBelowTheHighBandGetsZero) {
    // With the calibration zeroed, 626 MHz takes band nibble 0 and interpolates 0 to 0, giving
    // 0x00 where initialisation gives 0xF0.
    g_FrontEnd.TunerCalibration = {};
    TunerSetFrequency(626);
    EXPECT_EQ(unit().Tuner().registers[0x04], 0x00);
}

// Register 0x0A is 0x03 with its high nibble set to base minus two, floored at zero: base 7 gives
// 5, so 0x53, and bases 0 to 2 all give 0x03.
TEST_F(TunerSetFrequencyTest, BasebandIsTheBaseLessTwoWithinANibble) {
    struct Case {
        UCHAR base;
        uint8_t reg0a;
    };
    for (const Case& c :
         {Case{0, 0x03}, Case{1, 0x03}, Case{2, 0x03}, Case{7, 0x53}, Case{15, 0xD3}}) {
        SCOPED_TRACE(::testing::Message() << "base " << int(c.base));
        g_FrontEnd.TunerCalibration.Reg0AHighBase = c.base;
        TunerSetFrequency(530);
        EXPECT_EQ(unit().Tuner().registers[0x0A], c.reg0a);
    }
}

// Both write commands, opcode 0x04, are made to fail; the call still reports 1 and the tuner
// records no write.
TEST_F(TunerSetFrequencyTest, ReportsSuccessEvenWhenTheWritesAreLost) {
    unit().FailCommand(0x04, 2);
    size_t mark = TunerMark();
    EXPECT_EQ(TunerSetFrequency(530), 1u);
    EXPECT_TRUE(TunerWritesSince(mark).empty());
}

}  // namespace
}  // namespace frontend_test
