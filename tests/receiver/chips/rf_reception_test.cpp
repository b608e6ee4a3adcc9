// How well the front end receives: nothing below its sensitivity, errors and
// quality from the carrier to noise (and the plan's own error rate), and the
// measured mode in register 0x1F once the signal is heard.
#include <gtest/gtest.h>

#include <cmath>

#include "receiver/chips/reception_model.h"
#include "tests/receiver/chips/rf_demodulator_fixture.h"

namespace receiver_test {
namespace {

using receiver::kDetectSettleNs;

class RfReception : public RfDemodulator {
  protected:
    receiver::Multiplex& Mux() { return plan.multiplexes[0]; }

    // Rebuilt with the plan as changed, tuned `offset_hz` off the multiplex,
    // settled and given time to detect.
    void Receive(int64_t offset_hz = 0) {
        Build();
        Tune(static_cast<uint64_t>(int64_t{474000000} + offset_hz));
        Write(0x30, 0x10);  // the counter registers follow the counters
        Settle(Mux());
        Wait(kDetectSettleNs);
    }
};

// -95 dBm at the demodulator, the capture-range loss included, is heard; a
// tenth of a decibel less is not, and then nothing decodes or counts.
TEST_F(RfReception, NothingBelowTheSensitivityIsHeard) {
    struct Case {
        double level_dbm;
        int64_t offset_hz;
        bool heard;
    };
    for (const Case& c :
         {Case{-95.0, 0, true}, Case{-95.1, 0, false}, Case{-65.0, 250000, true},
          Case{-65.1, 250000, false}, Case{-80.0, -125000, true}, Case{-80.1, -125000, false}}) {
        SCOPED_TRACE(testing::Message() << c.level_dbm << " dBm, " << c.offset_hz << " Hz off");
        Mux().level_dbm = c.level_dbm;
        Receive(c.offset_hz);
        EXPECT_EQ(Detect(), c.heard);
        EXPECT_EQ(Locked(), c.heard);
        const receiver::ReceptionView view = demod->Reception(now);
        ASSERT_TRUE(view.multiplex.has_value()) << "it reaches the input all the same";
        EXPECT_EQ(view.above_sensitivity, c.heard);
        Wait(kSecond);
        EXPECT_EQ(Word(0x28) != 0, c.heard);
        // The signal report still shows what level there is.
        EXPECT_EQ(demod->Figures().locked, c.heard);
        EXPECT_EQ(demod->Figures().strength_raw, 5);
    }
}

// A second of decoding at 10,000 packets a second: the errors the carrier to
// noise brings, alone and with the plan's error rate, and the raw quality the
// signal report carries. The last column is the check a receiver makes before
// it calls the multiplex locked: at most one packet in ten in error.
TEST_F(RfReception, CarrierToNoiseDecidesTheErrorsAndTheQuality) {
    struct Case {
        double cnr_db;
        double error_rate;
        uint32_t errors;
        uint8_t quality;
        bool passes_one_in_ten;
    };
    for (const Case& c : {
             Case{40.0, 0.0, 0, 100, true},      // the default: clean
             Case{20.0, 0.0, 0, 100, true},      // one in a million: none in 10,000
             Case{14.0, 0.0, 10, 100, true},     // one in a thousand
             Case{12.0, 0.0, 100, 99, true},     // one in a hundred: locks with errors
             Case{11.0, 0.0, 316, 97, true},     // 10^-1.5
             Case{9.0, 0.0, 3162, 68, false},    // 10^-0.5: fails the check
             Case{8.0, 0.0, 10000, 1, false},    // every packet
             Case{-20.0, 0.0, 10000, 1, false},  // far below
             Case{40.0, 0.25, 2500, 75, false},  // the plan's rate alone
             Case{12.0, 0.25, 2575, 74, false},  // 1 - 0.75 x 0.99
             Case{14.0, 0.05, 509, 95, true},    // 1 - 0.95 x 0.999
         }) {
        SCOPED_TRACE(testing::Message() << c.cnr_db << " dB, error rate " << c.error_rate);
        Mux().cnr_db = c.cnr_db;
        Mux().error_rate = c.error_rate;
        Receive();
        ASSERT_TRUE(Locked()) << "heard and decoded whatever the noise";
        const uint32_t packets_before = Word(0x28);
        const uint32_t errors_before = Word(0x2C);
        Wait(kSecond);
        EXPECT_EQ(Word(0x28) - packets_before, 10000u);
        const uint32_t errors = Word(0x2C) - errors_before;
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(10 * errors <= 10000u, c.passes_one_in_ten);
        EXPECT_EQ(demod->Figures().quality_raw, c.quality);
        EXPECT_NEAR(demod->Reception(now).packet_error_rate, c.errors / 10000.0, 0.0001);
    }
}

TEST(ReceptionModel, TheWaterfallFallsADecadeEveryTwoDecibels) {
    EXPECT_DOUBLE_EQ(receiver::CnrPacketErrorRate(10.0), 0.1);
    EXPECT_NEAR(receiver::CnrPacketErrorRate(16.0), 1e-4, 1e-12);
    EXPECT_DOUBLE_EQ(receiver::CnrPacketErrorRate(8.0), 1.0);
    EXPECT_DOUBLE_EQ(receiver::CnrPacketErrorRate(0.0), 1.0);
    EXPECT_LT(receiver::CnrPacketErrorRate(receiver::kDefaultCnrDb), 1e-12);
}

// 0x1F reads the multiplex's measured mode only while the signal is heard.
TEST_F(RfReception, Register1FReportsTheMeasuredModeWhileTheSignalIsHeard) {
    Mux().measured_mode = 0x2B;
    Receive();
    EXPECT_EQ(Read(0x1F), 0x2B);
    Write(0x1F, 0x00);
    EXPECT_EQ(Read(0x1F), 0x2B) << "read only";

    SoftReset();
    EXPECT_EQ(Read(0x1F), 0x00) << "settling again";
    Wait(kDetectSettleNs);
    EXPECT_EQ(Read(0x1F), 0x2B);

    Write(0x0C, 0x00);  // another mode select: nothing heard
    EXPECT_EQ(Read(0x1F), 0x00);
    Write(0x0C, Mux().mode_select);
    Wait(kDetectSettleNs);
    EXPECT_EQ(Read(0x1F), 0x2B);

    Tune(482000000);
    EXPECT_EQ(Read(0x1F), 0x00);

    Mux().level_dbm = -100.0;  // too weak to be heard
    Receive();
    EXPECT_EQ(Read(0x1F), 0x00);
}

}  // namespace
}  // namespace receiver_test
