// The packet error-rate check as the demodulator sees it: the counter clear
// pulse, the two readings and the time between them.
#include <gtest/gtest.h>

#include "tests/driver/acquisition_fixture.h"

namespace frontend_test {
namespace {

class AcquisitionErrorRateTest : public AcquisitionTest {
  protected:
    void SetUp() override {
        Plug();
        ZeroLatency();
    }
};

// Counters read with the run bit (0x30 bit 4) clear, most significant first.
std::vector<Access> CounterReading(uint8_t r30) {
    uint8_t running = r30 | 0x10;
    uint8_t held = r30 & ~0x10;
    std::vector<Access> out = {R(0x30, running), W(0x30, held)};
    for (uint8_t reg = 0x2B; reg >= 0x28; --reg) out.push_back(R(reg, 0));
    for (uint8_t reg = 0x2F; reg >= 0x2C; --reg) out.push_back(R(reg, 0));
    out.push_back(R(0x30, held));
    out.push_back(W(0x30, running));
    return out;
}

TEST_F(AcquisitionErrorRateTest, ClearsRunsAndReadsTheCountersTwice) {
    for (ULONG wait : {1200ul, 1500ul, 0ul}) {
        SCOPED_TRACE(wait);
        uint8_t r30 = Reg(0x30) & ~0x18;
        ASSERT_EQ(DemodWriteRegister(0x30, r30), FeOk);
        Mark();
        // Counters that do not move (nothing on the air) fail the check.
        EXPECT_EQ(DemodCheckErrorRate(wait), FeErrorRate);

        uint8_t running = r30 | 0x10;
        std::vector<Access> expected = {R(0x30, r30),
                                        W(0x30, running),
                                        R(0x30, running),
                                        W(0x30, running | 0x08),
                                        R(0x30, running | 0x08),
                                        W(0x30, running)};
        std::vector<Access> reading = CounterReading(r30);
        expected.insert(expected.end(), reading.begin(), reading.end());
        expected.insert(expected.end(), reading.begin(), reading.end());
        EXPECT_EQ(Accesses(), expected);
        EXPECT_EQ(Events(), (std::vector<std::string>{Check(wait)}));
        EXPECT_EQ(ElapsedMs(), wait + 50);
    }
}

}  // namespace
}  // namespace frontend_test
