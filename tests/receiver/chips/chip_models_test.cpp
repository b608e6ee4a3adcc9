// The chip models on their own: the program check both 8051 cores apply, the
// demodulator's program memory, and the tuner's synthesizer arithmetic.
#include <gtest/gtest.h>

#include "receiver/bridge/pid_filter.h"
#include "receiver/chips/crc16.h"
#include "receiver/chips/demodulator_model.h"
#include "receiver/chips/program_check.h"
#include "receiver/chips/tuner_model.h"
#include "tests/receiver/bridge/firmware_images.h"

namespace receiver_test {
namespace {

// "123456789" is the standard check input for CRC-16/CCITT-FALSE, whose check value is 0x29B1.
// Both the receiver's function and the test helper must agree on it.
TEST(ProgramCheck, UsesCrc16CcittFalse) {
    const std::string check = "123456789";
    const auto* data = reinterpret_cast<const uint8_t*>(check.data());
    EXPECT_EQ(receiver::Crc16CcittFalse(data, check.size()), 0x29B1);
    EXPECT_EQ(Crc16(data, check.size()), 0x29B1);
}

// The cases bracket the allowed range of jump targets. 0x0003 through 3426 run, while 0x0002, 3427
// and 0xFFFF are refused.
TEST(ProgramCheck, JumpTargetMustLieInsideTheProgram) {
    struct Case {
        uint16_t target;
        bool runs;
    };
    for (const Case& c : {Case{0x0002, false}, Case{0x0003, true}, Case{3426, true},
                          Case{3427, false}, Case{0xFFFF, false}}) {
        const auto image = Program(kCodeImageSize, c.target);
        EXPECT_EQ(receiver::ProgramCheckPasses(image.data(), image.size()), c.runs)
            << "target " << c.target;
    }
}

class DemodulatorProgram : public ::testing::Test {
  protected:
    // Register 0x3A takes the address's low byte, 0x3B its high byte, and 0x3C the byte to store
    // there.
    void Store(size_t address, uint8_t value) {
        demod.Write(0x3A, static_cast<uint8_t>(address), 0);
        demod.Write(0x3B, static_cast<uint8_t>(address >> 8), 0);
        demod.Write(0x3C, value, 0);
    }

    // Writing 0x39 and then 0x38 as zero enters load mode. The next test shows that 0x39 alone
    // does not.
    void Load(const std::vector<uint8_t>& program) {
        demod.Write(0x39, 0x00, 0);
        demod.Write(0x38, 0x00, 0);
        for (size_t i = 0; i < program.size(); ++i) Store(i, program[i]);
    }

    receiver::DemodulatorModel demod;
};

// Only 0x39 is written, so the program memory is never put in load mode.
TEST_F(DemodulatorProgram, StoresOnlyInLoadMode) {
    demod.Write(0x39, 0x00, 0);
    // Power-on leaves the program memory out of load mode.
    for (size_t i = 0; i < receiver::DemodulatorModel::kProgramSize; ++i) Store(i, Microcode()[i]);
    EXPECT_FALSE(demod.MicrocodeRunning());
    // Every store was ignored, so all 262 bytes stay zero.
    EXPECT_EQ(demod.View().program, std::vector<uint8_t>(262, 0));
}

TEST_F(DemodulatorProgram, ANewLoadStopsTheProgramOnlyOnceItStores) {
    Load(Microcode());
    ASSERT_TRUE(demod.MicrocodeRunning());
    // A tune writes 0x39 = 0x00 without loading anything: the program keeps running.
    demod.Write(0x39, 0x00, 0);
    EXPECT_TRUE(demod.MicrocodeRunning());
    // The first real store after the 0x39 write stops the running program.
    Store(0, 0x02);
    EXPECT_FALSE(demod.MicrocodeRunning());
    // Storing the rest again brings it back.
    for (size_t i = 1; i < 262; ++i) Store(i, Microcode()[i]);
    EXPECT_TRUE(demod.MicrocodeRunning());
}

// Addresses 262 and 0x1FF lie past the 262-byte program. They are ignored, so the program keeps
// running.
TEST_F(DemodulatorProgram, AddressesPastTheProgramStoreNothing) {
    Load(Microcode());
    Store(262, 0xAA);
    Store(0x1FF, 0xAA);
    EXPECT_TRUE(demod.MicrocodeRunning());
}

TEST(DemodulatorReset, ClearsTheHoldOnPowerOnAndStaysSilentWithoutSignal) {
    receiver::DemodulatorModel demod;
    demod.SetRfSource([] { return receiver::RfInput{474000000, false}; });
    // The reset hold is set at time 10, before power-on.
    demod.Write(0x02, 0x00, 10);
    EXPECT_TRUE(demod.InReset());
    demod.PowerOn();
    EXPECT_FALSE(demod.InReset());
    // Bit 7 of 0x13 is the detect flag, which stays clear when no signal is present.
    EXPECT_EQ(demod.Read(0x13, 20) & 0x80, 0);
    // The counter registers 0x28 to 0x2F all read zero.
    for (uint8_t reg = 0x28; reg <= 0x2F; ++reg) EXPECT_EQ(demod.Read(reg, 30), 0);
    EXPECT_FALSE(demod.Figures().locked);
}

TEST(PidFilterModel, PassesWhatTheAppliedTableSays) {
    receiver::PidFilter filter;
    // Before any table has been applied, even PID 0 is blocked.
    EXPECT_FALSE(filter.Passes(0x0000));  // nothing before the first table
    ASSERT_TRUE(
        filter.Load({0x03, 0x0A, 0x00, 0x11, 0x01, 0x00, 0x02, 0xFF, 0x03, 0x1F, 0x20, 0x82}));
    // Load only stages a table. Passes keeps answering from the last applied table until Apply is
    // called.
    EXPECT_FALSE(filter.Passes(0x0011));  // loaded, not yet applied
    filter.Apply();
    EXPECT_TRUE(filter.Passes(0x0011));
    EXPECT_TRUE(filter.Passes(0x1FFF));
    EXPECT_FALSE(filter.Passes(0x0012));
    ASSERT_TRUE(filter.Load({0x03, 0x06, 0x00, 0xFF, 0x01, 0x1F, 0x20, 0x81}));
    filter.Apply();
    EXPECT_TRUE(filter.Passes(0x0012));
}

// Register 0 takes n = kHz / 6000. The 20-bit fraction goes in the low nibble of register 1,
// beside the 0x10 bit, and in registers 2 and 3.
TEST(TunerSynthesizer, FractionsOfTheSixMegahertzGrid) {
    receiver::TunerModel tuner(1);
    struct Case {
        uint32_t khz;
        uint32_t fraction;
    };
    // Whole megahertz land on one of six fractions of the 6 MHz reference.
    for (const Case& c :
         {Case{474000, 0}, Case{475000, 0x2AAAA}, Case{476000, 0x55555}, Case{477000, 0x80000},
          Case{478000, 0xAAAAA}, Case{479000, 0xD5555}, Case{858000, 0}}) {
        // For example, 475,000 / 6,000 gives n = 79, and the remaining 1,000 kHz is a sixth of 6
        // MHz, which is 0x2AAAA out of 0x100000.
        const uint32_t n = c.khz / 6000;
        const uint8_t regs[4] = {
            static_cast<uint8_t>(n), static_cast<uint8_t>(0x10 | c.fraction >> 16),
            static_cast<uint8_t>(c.fraction >> 8), static_cast<uint8_t>(c.fraction)};
        tuner.Write(0x00, regs, 4, 0);
        EXPECT_EQ(tuner.FrequencyKhz(), c.khz) << "fraction " << std::hex << c.fraction;
    }
    // Each of the 7 writes adds one trace entry.
    EXPECT_EQ(tuner.View().trace.size(), 7u);
}

}  // namespace
}  // namespace receiver_test
