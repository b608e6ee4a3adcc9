// The whole unit on the wire: its plan decides what the tuner's PLL registers
// bring to the demodulator, and the signal reports carry what it makes of it.
#include <gtest/gtest.h>

#include <stdexcept>

#include "receiver/content/default_plan.h"
#include "tests/receiver/bench.h"

namespace receiver_test {
namespace {

// The endpoint and transfer type of the read that ReportedFigures submits for a signal report.
constexpr uint8_t kStatusEndpoint = 0x8A;
constexpr uint8_t kInterrupt = 3;

// Looks up the entry at exactly `khz` in the built-in plan, so a test's expected settings come
// from the same table the unit uses by default. A frequency with no entry throws std::logic_error,
// which fails the test instead of giving it something to compare against.
const receiver::Multiplex& DefaultMultiplex(uint32_t khz) {
    for (const receiver::Multiplex& mux : receiver::DefaultBroadcastPlan()->multiplexes) {
        if (mux.frequency_khz == khz) return mux;
    }
    throw std::logic_error("no multiplex at " + std::to_string(khz));
}

class RfUnit : public ::testing::Test {
  protected:
    // Empty options leave the unit on its built-in plan. RfUnitWithOwnPlan passes options carrying
    // its own plan.
    explicit RfUnit(receiver::ReceiverOptions options = {}) : bench(options) {}

    // Boots the firmware, then loads the microcode. The ASSERT_TRUE ends the test in SetUp if the
    // demodulator's microcode is not running, so no test body runs against a demodulator that
    // cannot answer.
    void SetUp() override {
        bench.BootFirmware();
        bench.LoadMicrocode();
        ASSERT_TRUE(bench.unit().Demodulator().microcode_running);
    }

    void TuneMhz(uint32_t mhz) { bench.TuneMhz(mhz); }

    // Gives the demodulator one multiplex's settings, then runs the port clock for the detect
    // settle time so that detect and lock reflect those settings before they are read.
    void Settle(const receiver::Multiplex& settings) {
        bench.Settle(settings);
        bench.port().RunFor(receiver::kDetectSettleNs);
    }

    // Lock flag, raw strength and raw quality of the next signal report.
    std::vector<uint8_t> ReportedFigures() {
        // Waiting one report period first means a report is due when the read is submitted.
        bench.port().RunFor(receiver::kSignalReportPeriodNs);
        const uint64_t id = bench.port().SubmitIn(kStatusEndpoint, 512, kInterrupt);
        auto result = bench.port().Result(id);
        // A read that fails, is not exactly six bytes long or has the wrong first byte gives an
        // empty vector. An empty vector never equals a three-byte expectation, so the test fails
        // and shows what came back.
        if (!result || result->in_data.size() != 6 || result->in_data[0] != 0xBB) return {};
        // The end iterator is exclusive, so this takes bytes 2, 3 and 4 of the report.
        return {result->in_data.begin() + 2, result->in_data.begin() + 5};
    }

    Bench bench;
};

TEST_F(RfUnit, WithoutAPlanTheUnitReceivesTheBuiltInOne) {
    TuneMhz(474);
    const receiver::ReceptionView reception = bench.unit().Reception();
    ASSERT_TRUE(reception.multiplex.has_value());
    EXPECT_EQ(*reception.multiplex, DefaultMultiplex(474000));
    EXPECT_EQ(reception.tuned_frequency_hz, 474000000u);
}

TEST_F(RfUnit, ATunerWriteAloneChangesWhatReachesTheDemodulator) {
    TuneMhz(474);
    Settle(DefaultMultiplex(474000));
    // Asserting lock first makes the test about losing lock, not about a unit that never had it.
    ASSERT_TRUE(bench.unit().Reception().locked);
    // Only the tuner moves. The demodulator still holds 474's settings, yet 554 has no multiplex,
    // so detect and lock both drop.
    TuneMhz(554);
    const receiver::ReceptionView reception = bench.unit().Reception();
    EXPECT_FALSE(reception.multiplex.has_value());
    EXPECT_FALSE(reception.signal_detect);
    EXPECT_FALSE(reception.locked);
    EXPECT_EQ(bench.DemodRead(0x13) & 0x80, 0);
}

TEST_F(RfUnit, SignalReportsCarryLockLevelAndQuality) {
    struct Case {
        uint32_t mhz;
        uint32_t settings_khz;  // whose settings the demodulator gets
        std::vector<uint8_t> figures;
    };
    // 474: -52 dBm, clean. 546: -88 dBm, one packet in five in error. 482
    // with 474's settings: the level shows, nothing decodes. 554: nothing.
    for (const Case& c : {Case{474, 474000, {1, 48, 100}}, Case{546, 546000, {1, 12, 80}},
                          Case{482, 474000, {0, 42, 1}}, Case{554, 474000, {0, 3, 1}}}) {
        // Tags any failure with the frequency of the case.
        SCOPED_TRACE(c.mhz);
        TuneMhz(c.mhz);
        Settle(DefaultMultiplex(c.settings_khz));
        EXPECT_EQ(ReportedFigures(), c.figures);
    }
}

class RfUnitWithOwnPlan : public RfUnit {
  protected:
    // Copies 474's multiplex and moves it to 600000 kHz. The plan then holds one known multiplex
    // and nothing at 474.
    static receiver::ReceiverOptions Options() {
        receiver::Multiplex mux = DefaultMultiplex(474000);
        mux.frequency_khz = 600000;
        receiver::ReceiverOptions options;
        options.plan =
            std::make_shared<const receiver::BroadcastPlan>(receiver::BroadcastPlan{0, {mux}});
        return options;
    }
    RfUnitWithOwnPlan() : RfUnit(Options()) {}
};

TEST_F(RfUnitWithOwnPlan, ReceivesOnlyWhatItsPlanHolds) {
    TuneMhz(474);
    EXPECT_FALSE(bench.unit().Reception().multiplex.has_value());
    TuneMhz(600);
    // 474's settings lock at 600 MHz because the plan's only multiplex is 474's copy moved there.
    Settle(DefaultMultiplex(474000));
    EXPECT_TRUE(bench.unit().Reception().locked);
}

TEST(RfUnitCreation, RefusesAPlanThatDoesNotValidate) {
    receiver::Multiplex mux;
    mux.frequency_khz = 474000;
    mux.mode_select = 3;
    receiver::ReceiverOptions options;
    options.plan =
        std::make_shared<const receiver::BroadcastPlan>(receiver::BroadcastPlan{0, {mux}});
    // The plan is refused in Create itself, with std::runtime_error, before any bench or firmware
    // is involved.
    EXPECT_THROW(receiver::Receiver::Create(options), std::runtime_error);
}

}  // namespace
}  // namespace receiver_test
