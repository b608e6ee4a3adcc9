// Which multiplex the tuner's synthesizer picks out of the air: the one within
// the capture range, weaker the further off, and nothing outside 450..880 MHz.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "receiver/air/air_interface.h"
#include "receiver/chips/tuner_model.h"

namespace receiver_test {
namespace {

receiver::Multiplex At(uint32_t khz, double level_dbm = -60.0) {
    receiver::Multiplex mux;
    mux.frequency_khz = khz;
    mux.level_dbm = level_dbm;
    return mux;
}

class RfTunerReach : public ::testing::Test {
  protected:
    RfTunerReach()
        : air(std::make_shared<const receiver::BroadcastPlan>(receiver::BroadcastPlan{
              0, {At(440000), At(450000), At(474000, -50.0), At(880000), At(890000)}})) {}

    // The frequency of the multiplex received, if any.
    std::optional<uint32_t> Received(uint64_t hz) const {
        const receiver::RfInput input = air.Receive(hz);
        EXPECT_EQ(input.carrier_present, input.multiplex != nullptr);
        if (input.multiplex == nullptr) return std::nullopt;
        return input.multiplex->frequency_khz;
    }

    receiver::AirInterface air;
};

TEST_F(RfTunerReach, CapturesWithinTwoHundredFiftyKilohertzAndLosesLevelWithTheOffset) {
    struct Case {
        uint64_t hz;
        bool received;
        double level_dbm;
    };
    for (const Case& c :
         {Case{474000000, true, -50.0}, Case{474125000, true, -65.0}, Case{473875000, true, -65.0},
          Case{474250000, true, -80.0}, Case{473750000, true, -80.0}, Case{474250001, false, 0.0},
          Case{473749999, false, 0.0}, Case{475000000, false, 0.0}}) {
        SCOPED_TRACE(c.hz);
        const receiver::RfInput input = air.Receive(c.hz);
        EXPECT_EQ(input.tuned_frequency_hz, c.hz);
        EXPECT_EQ(input.multiplex != nullptr, c.received);
        if (c.received) {
            EXPECT_DOUBLE_EQ(input.level_dbm, c.level_dbm);
        }
    }
}

TEST_F(RfTunerReach, SynthesizesOnlyFrom450To880Megahertz) {
    EXPECT_EQ(Received(449999999), std::nullopt);  // 1 Hz off a multiplex, still nothing
    EXPECT_EQ(Received(450000000), 450000u);
    EXPECT_EQ(Received(880000000), 880000u);
    EXPECT_EQ(Received(880000001), std::nullopt);
    EXPECT_EQ(Received(440000000), std::nullopt);
    EXPECT_EQ(Received(890000000), std::nullopt);
    EXPECT_EQ(Received(0), std::nullopt);  // not programmed
}

TEST_F(RfTunerReach, FollowsThePllRegisters) {
    receiver::TunerModel tuner(1);
    struct Case {
        uint8_t n;
        uint32_t fraction;
        std::optional<uint32_t> received;
    };
    // 880 MHz as the PLL makes it lands a few hertz short; 474 MHz is exact.
    for (const Case& c : {Case{146, 0xAAAAA, 880000u}, Case{79, 0, 474000u},
                          Case{73, 0x55555, std::nullopt} /* 440 MHz */}) {
        const uint8_t regs[4] = {c.n, static_cast<uint8_t>(0x10 | c.fraction >> 16),
                                 static_cast<uint8_t>(c.fraction >> 8),
                                 static_cast<uint8_t>(c.fraction)};
        tuner.Write(0x00, regs, 4, 0);
        EXPECT_EQ(Received(tuner.FrequencyHz()), c.received) << tuner.FrequencyHz() << " Hz";
    }
}

}  // namespace
}  // namespace receiver_test
