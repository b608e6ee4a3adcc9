// The packet error-rate check as the demodulator sees it: the counter clear
// pulse, the two readings and the time between them, and the verdict on
// readings made exact by a multiplex of known packet rate and error rate.
#include <gtest/gtest.h>

#include <utility>

#include "driver/frontend/tuner.h"
#include "tests/driver/frontend/acquisition_fixture.h"

namespace frontend_test {
namespace {

using Reading = std::pair<uint32_t, uint32_t>;  // packets, errors

constexpr uint32_t kMhz = 554;
constexpr uint32_t kCarrier = 0x2A000000;
// 100 packets in the 50 ms between the two readings.
constexpr uint32_t kPacketRate = 2000;

class AcquisitionErrorRateTest : public AcquisitionTest {
  protected:
    // One multiplex on the air, decoded with mode select 0, 0x18 and 0x19
    // bit 0 clear, from well before the check.
    void PlugDecoding(double error_rate, uint32_t counter_start = 0) {
        receiver::Multiplex mux = Mux(kMhz * 1000, 0, 0, 0, kCarrier);
        mux.packet_rate = kPacketRate;
        mux.error_rate = error_rate;
        Plug(Air({mux}, counter_start));
        ZeroLatency();
        TunerSetFrequency(kMhz);
        DemodParams params;
        DemodParamsClear(&params);
        params.ModeSelect = 0;
        params.R18Bit0 = 0;
        params.R19Bit0 = 0;
        params.CarrierWord = kCarrier;
        ASSERT_EQ(DemodApplyParams(&params), FeOk);
        ASSERT_EQ(DemodSoftReset(), FeOk);
        // Counter registers following the counters, as any earlier check leaves them.
        DemodSetBits(0x30, 0x10);
        host().scheduler().AdvanceBy(host::Milliseconds(100));
        ASSERT_TRUE(unit().Reception().locked);
        Mark();
    }

    // The counter readings since the mark, from the reads of 0x2B..0x28 and
    // 0x2F..0x2C (most significant first).
    std::vector<Reading> Readings() const {
        std::vector<Reading> out;
        std::vector<receiver::RegisterAccess> trace = TraceSinceMark();
        for (size_t i = 0; i + 8 <= trace.size(); ++i) {
            if (trace[i].write || trace[i].reg != 0x2B) continue;
            uint32_t packets = 0, errors = 0;
            for (size_t k = 0; k < 4; ++k) packets = packets << 8 | trace[i + k].value;
            for (size_t k = 4; k < 8; ++k) errors = errors << 8 | trace[i + k].value;
            out.push_back({packets, errors});
        }
        return out;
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
    Plug(Air({}));
    ZeroLatency();
    for (ULONG wait : {1200ul, 1500ul, 0ul}) {
        SCOPED_TRACE(wait);
        uint8_t r30 = Reg(0x30) & ~0x18;
        ASSERT_EQ(DemodWriteRegister(0x30, r30), FeOk);
        Mark();
        // Nothing on the air: counters that do not move fail the check.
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

struct RateCase {
    const char* name;
    double error_rate;
    std::vector<Reading> readings;
    FeStatus status;
};

// Counted from the clear pulse: 2400 packets after 1200 ms, 100 more 50 ms
// later; at most one in ten of those may be in error.
const RateCase kRateCases[] = {
    {"Clean", 0.0, {{2400, 0}, {2500, 0}}, FeOk},
    {"OneInTen", 0.10, {{2400, 240}, {2500, 250}}, FeOk},
    {"ElevenInAHundred", 0.11, {{2400, 264}, {2500, 275}}, FeErrorRate},
    {"AllInError", 1.0, {{2400, 2400}, {2500, 2500}}, FeErrorRate},
};

class AcquisitionErrorRateVerdictTest : public AcquisitionErrorRateTest,
                                        public ::testing::WithParamInterface<RateCase> {};

TEST_P(AcquisitionErrorRateVerdictTest, AtMostOnePacketInTenInError) {
    const RateCase& c = GetParam();
    PlugDecoding(c.error_rate);
    EXPECT_EQ(DemodCheckErrorRate(1200), c.status);
    EXPECT_EQ(Readings(), c.readings);
}

INSTANTIATE_TEST_SUITE_P(Rates, AcquisitionErrorRateVerdictTest, ::testing::ValuesIn(kRateCases),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                             return std::string(info.param.name);
                         });

// Lost exchanges. Lost writes of the clear pulse leave the counters running
// on from their power-on value, close enough to 2^32 to wrap: the differences
// wrap with them, but packet counts that wrapped between the readings look as
// if they had not moved. Lost reads leave a reading at 0.
struct LossCase {
    const char* name;
    uint32_t counter_start;
    uint64_t lose_at_ms;  // after the check begins; 0: from its start
    uint8_t lost_code;
    uint32_t lost_count;
    ULONG wait;
    std::vector<Reading> readings;
    FeStatus status;
};

// The three writes of the check's set-up are lost, one second each; decoding began 70 ms
// before the check, so the first reading comes 3070 ms into decoding: 6140
// packets and 614 errors past the start value.
constexpr uint32_t kPulseLostPackets = 6140;
constexpr uint32_t kPulseLostErrors = 614;

const LossCase kLossCases[] = {
    {"PulseLost",
     1000,
     0,
     0x05,
     3,
     0,
     {{1000 + kPulseLostPackets, 1000 + kPulseLostErrors},
      {1100 + kPulseLostPackets, 1010 + kPulseLostErrors}},
     FeOk},
    {"ErrorsWrapBetweenReadings",
     0xFFFFFFFBu - kPulseLostErrors,
     0,
     0x05,
     3,
     0,
     {{0xFFFFFFFBu - kPulseLostErrors + kPulseLostPackets, 0xFFFFFFFB},
      {0xFFFFFFFBu - kPulseLostErrors + kPulseLostPackets + 100, 5}},
     FeOk},
    {"PacketsWrapBetweenReadings",
     0xFFFFFFCEu - kPulseLostPackets,
     0,
     0x05,
     3,
     0,
     {{0xFFFFFFCE, 0xFFFFFFCEu - kPulseLostPackets + kPulseLostErrors},
      {50, 0xFFFFFFCEu - kPulseLostPackets + kPulseLostErrors + 10}},
     FeErrorRate},
    // The first reading's 0x30 read and packet read are lost: it counts as 0,
    // and the second, two seconds late, as the rate since the pulse.
    {"FirstReadingLost", 0, 1199, 0x85, 2, 1200, {{6500, 650}}, FeOk},
    {"SecondReadingLost", 0, 1249, 0x85, 2, 1200, {{2400, 240}}, FeErrorRate},
};

class AcquisitionErrorRateLossTest : public AcquisitionErrorRateTest,
                                     public ::testing::WithParamInterface<LossCase> {};

TEST_P(AcquisitionErrorRateLossTest, LostExchanges) {
    const LossCase& c = GetParam();
    PlugDecoding(0.10, c.counter_start);
    if (c.lose_at_ms == 0) {
        unit().FailCommand(c.lost_code, c.lost_count);
    } else {
        At(start() + host::Milliseconds(c.lose_at_ms),
           [this, &c] { unit().FailCommand(c.lost_code, c.lost_count); });
    }
    EXPECT_EQ(DemodCheckErrorRate(c.wait), c.status);
    EXPECT_EQ(Readings(), c.readings);
}

INSTANTIATE_TEST_SUITE_P(Losses, AcquisitionErrorRateLossTest, ::testing::ValuesIn(kLossCases),
                         [](const ::testing::TestParamInfo<LossCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace frontend_test
