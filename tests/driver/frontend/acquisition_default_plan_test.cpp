// A tune to every multiplex of the built-in air, and to the empty channels:
// lock exactly where the multiplex can be decoded, by the way through the
// search it was placed for, with the tune taking exactly the waits of that
// way (no bus latency here, so only the driver's waits take virtual time).
#include <gtest/gtest.h>

#include <algorithm>

#include "receiver/content/default_plan.h"
#include "tests/driver/frontend/acquisition_fixture.h"

namespace frontend_test {
namespace {

struct PlanCase {
    const char* name;
    ULONG khz;
    bool locked;
    // The search as the demodulator saw it: signal-detect polls, error-rate
    // checks, and the time they took (10 ms a poll; 1200, 1500 or 1300 ms by
    // mode select 0, 1 or 2, plus 50 ms, a check).
    size_t polls;
    size_t checks;
    uint64_t ms;
};

// Settings are written (mode select, 0x18 bit 0); a scan round is the base
// carrier word (round 0), base + 0x113F10 (round 1) or base + 0x89F88 (round 2).
// Signal detect takes three polls; a setting with another mode select polls
// for a second.
const PlanCase kPlanCases[] = {
    // Round 0, first setting (2, 0), first attempt.
    {"CityNews", 474000, true, 3, 1, 30 + 1350},
    // Round 0, (0, 0) after (2, 0) heard nothing; second attempt.
    {"Sports", 482000, true, 103, 2, 1030 + 2 * 1250},
    // Round 0, (1, 1) after two silent settings; first attempt.
    {"Movies", 490000, true, 203, 1, 2030 + 1550},
    // Round 0: (2, 0) heard it, both attempts failed; then (2, 1), first attempt.
    {"Music", 498000, true, 206, 3, 2060 + 3 * 1350},
    // Round 0: (0, 0) heard it, both attempts failed; then (0, 1), first attempt.
    {"Kids", 506000, true, 306, 3, 3060 + 3 * 1250},
    // Round 0, (1, 1): the first attempt (0x19 bit 0 set) fails with the
    // measured word and all of its carrier search; the second attempt fails
    // with the word the search left and with measured + 240179, and passes
    // with measured - 480358.
    {"Weather", 514000, true, 203, 6, 2030 + 6 * 1550},
    // Round 0, (1, 1), first attempt: the measured word fails, measured +
    // 240179 of the carrier search passes.
    {"Shopping", 522000, true, 203, 2, 2030 + 2 * 1550},
    // Round 0 hears it under (0, 0) and (0, 1), four failed checks; round 1,
    // (0, 0), first attempt.
    {"Education", 530000, true, 409, 5, 4090 + 5 * 1250},
    // Rounds 0 and 1 hear it under (2, 0) and (2, 1), eight failed checks;
    // round 2 (entries 0 and 3 only): (2, 0) fails twice, (2, 1) second attempt.
    {"Drama", 538000, true, 618, 12, 6180 + 12 * 1350},
    // Heard and decoded like City News but one packet in five in error: every
    // check of all three rounds fails.
    {"NoisyRelay", 546000, false, 618, 12, 6180 + 12 * 1350},
    // Decoded with one packet in twenty in error: (0, 0), first attempt.
    {"HillRelay", 562000, true, 103, 1, 1030 + 1250},
    // 150 kHz off the 570 MHz the tuner is set to, within its capture range.
    {"OffsetRelay", 570150, true, 3, 1, 30 + 1350},
    // The top of the tuner's range.
    {"TopBand", 880000, true, 103, 1, 1030 + 1250},
    // Outside the tuner's range, and empty channels: the first round's three
    // settings hear nothing and the search gives up.
    {"BelowBand", 440000, false, 300, 0, 3000},
    {"AboveBand", 890000, false, 300, 0, 3000},
    {"ParkingChannel", 466000, false, 300, 0, 3000},
    {"EmptyChannel", 554000, false, 300, 0, 3000},
};

// The waits the demodulator's register trace implies: 10 ms before each
// signal-detect poll; before each counter reading pair, the settling time of
// the mode select then in 0x0C and 50 ms.
struct Waits {
    size_t polls = 0;
    size_t checks = 0;
    uint64_t ms = 0;
};

Waits WaitsFromTrace(const std::vector<receiver::RegisterAccess>& trace, uint8_t r0c, uint8_t r30) {
    const uint64_t settle_ms[] = {1200, 1500, 1300};
    Waits waits;
    for (const receiver::RegisterAccess& a : trace) {
        if (!a.write && a.reg == 0x13) {
            ++waits.polls;
            waits.ms += 10;
        }
        if (a.reg == 0x0C) r0c = a.value;
        if (a.reg != 0x30) continue;
        if (a.write && (r30 & 0x08) != 0 && (a.value & 0x08) == 0) {
            ++waits.checks;
            waits.ms += settle_ms[r0c & 0x03] + 50;
        }
        r30 = a.value;
    }
    return waits;
}

class AcquisitionDefaultPlanTest : public AcquisitionTest,
                                   public ::testing::WithParamInterface<PlanCase> {};

TEST_P(AcquisitionDefaultPlanTest, LocksWhereTheAirAllows) {
    const PlanCase& c = GetParam();
    Plug();
    ZeroLatency();
    uint8_t r0c = Reg(0x0C);
    uint8_t r30 = Reg(0x30);
    Mark();
    EXPECT_EQ(FrontEndTune(ks_device(), c.khz), c.locked);
    uint64_t elapsed = ElapsedMs();

    Waits waits = WaitsFromTrace(TraceSinceMark(), r0c, r30);
    EXPECT_EQ(waits.polls, c.polls);
    EXPECT_EQ(waits.checks, c.checks);
    EXPECT_EQ(waits.ms, c.ms);
    EXPECT_EQ(elapsed, c.ms) << "the tune's time is its waits";
    EXPECT_EQ(g_FrontEnd.LockAchieved, c.locked);
    EXPECT_EQ(g_FrontEnd.SignalSeen, c.checks > 0);

    // Locked: the measured mode is kept (0x1F reads 0 here: 0x19 bits 1-6
    // clear) before the restore; otherwise the base word is put back.
    std::vector<std::string> events = Events();
    ASSERT_GE(events.size(), 5u);
    std::vector<std::string> tail(events.end() - 5, events.end());
    EXPECT_EQ(tail[2], "76=FF");
    EXPECT_EQ(tail[3], "77=AF");
    EXPECT_EQ(tail[4], "loops on");
    EXPECT_EQ(tail[1], "reset");
    if (c.locked) {
        EXPECT_EQ(tail[0], "19=" + Hex2(Reg(0x19))) << "0x19 written last before the restore";
        EXPECT_EQ(Reg(0x19) & 0x7E, 0);
    } else {
        EXPECT_EQ(tail[0], Carrier(g_FrontEnd.CarrierBase));
    }

    // The demodulator is left decoding the multiplex once it settles.
    host().scheduler().AdvanceBy(host::Milliseconds(100));
    EXPECT_EQ(unit().Reception().locked, c.locked);
}

INSTANTIATE_TEST_SUITE_P(DefaultPlan, AcquisitionDefaultPlanTest, ::testing::ValuesIn(kPlanCases),
                         [](const ::testing::TestParamInfo<PlanCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(AcquisitionDefaultPlanCoverage, EveryMultiplexHasACase) {
    for (const receiver::Multiplex& mux : receiver::DefaultBroadcastPlan()->multiplexes) {
        bool found = std::any_of(std::begin(kPlanCases), std::end(kPlanCases),
                                 [&](const PlanCase& c) { return c.khz == mux.frequency_khz; });
        EXPECT_TRUE(found) << mux.content.name << " at " << mux.frequency_khz << " kHz";
    }
}

}  // namespace
}  // namespace frontend_test
