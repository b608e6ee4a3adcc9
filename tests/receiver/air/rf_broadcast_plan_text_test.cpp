// Plan text whose numbers no field can hold, and plans whose multiplexes sit
// too close: both stop the load with the field's name.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "receiver/air/broadcast_plan.h"

namespace receiver_test {
namespace {

// Checks plan text whose values the parser must refuse by name, then checks the spacing rule for
// multiplexes. Refusal and WithField build plan text by splicing strings. This lets numbers beyond
// double range or beyond 64 bits reach the parser exactly as written. The spacing tests build
// plans directly with PlanAt. ValidateBroadcastPlan's error must equal FirstCloseInListOrder,
// which checks every pair in list order. The plans checked are fixed, random with a fixed seed,
// and one wide raster of 100000 multiplexes.
std::string Refusal(const std::string& text) {
    try {
        receiver::ParseBroadcastPlan(text);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

// One multiplex whose field `field` reads `value` as written.
std::string WithField(const std::string& field, const std::string& value) {
    // The object is left unclosed, so later fields can be appended before the closing brace.
    std::string mux = R"({"frequency_khz": 474000, "mode_select": 2, "r18_bit0": 0, "r19_bit0": 1,)"
                      R"( "carrier_word": 1)";
    // substr(8) removes the "content." prefix, so "content.pids" becomes "pids" inside a content
    // object named "x".
    if (field.rfind("content.", 0) == 0) {
        mux += R"(, "content": {"name": "x", ")" + field.substr(8) + R"(": )" + value + "}";
    } else if (field == "counter_start") {
        // counter_start belongs to the top level, so the multiplex is closed and wrapped here.
        return R"({"counter_start": )" + value + R"(, "multiplexes": [)" + mux + "}]}";
    } else {
        mux += R"(, ")" + field + R"(": )" + value;
    }
    return R"({"multiplexes": [)" + mux + "}]}";
}

struct NumberCase {
    const char* name;
    std::string field;
    std::string value;
    std::string message;
};

class HugeNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(HugeNumbers, NameTheirField) {
    EXPECT_EQ(Refusal(WithField(GetParam().field, GetParam().value)), GetParam().message);
}

// Values past double range are refused as "number out of range", quoted as written. An integer too
// large for 64 bits is still checked against the field's range, and its value is printed as a
// double: 99999999999999999999 appears as 1e+20.
INSTANTIATE_TEST_SUITE_P(
    Text, HugeNumbers,
    ::testing::Values(
        NumberCase{"LevelPastDouble", "level_dbm", "1e999",
                   "broadcast plan: multiplexes[0].level_dbm: number out of range (got 1e999)"},
        NumberCase{"NegativePastDouble", "error_rate", "-1e999",
                   "broadcast plan: multiplexes[0].error_rate: number out of range (got -1e999)"},
        NumberCase{"TopLevelField", "counter_start", "1e400",
                   "broadcast plan: counter_start: number out of range (got 1e400)"},
        NumberCase{"InsideAList", "content.pids", "[0, 17, 1e999]",
                   "broadcast plan: multiplexes[0].content.pids[2]: number out of range (got "
                   "1e999)"},
        NumberCase{"WholeNumberPast64Bits", "pull_in", "99999999999999999999",
                   "broadcast plan: multiplexes[0].pull_in: must be between 0 and 2147483647 "
                   "(got 1e+20)"},
        NumberCase{"NegativePast64Bits", "measured_offset", "-99999999999999999999",
                   "broadcast plan: multiplexes[0].measured_offset: must be between -2147483648 "
                   "and 4294967295 (got -1e+20)"},
        NumberCase{"StillFractional", "bit_rate", "20791296.5",
                   "broadcast plan: multiplexes[0].bit_rate: must be a whole number"}),
    [](const auto& info) { return info.param.name; });

TEST(HugeNumbers, NameTheFileToo) {
    const std::string path = test_support::ScratchDir() + "rf_broadcast_plan_text_test.json";
    // Uses the same out-of-range level as LevelPastDouble, so only the path prefix differs.
    std::ofstream(path) << WithField("level_dbm", "1e999");
    try {
        receiver::LoadBroadcastPlanFile(path);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()),
                  path +
                      ": broadcast plan: multiplexes[0].level_dbm: number out of range (got "
                      "1e999)");
    }
    std::remove(path.c_str());
}

TEST(PlanText, BrokenJsonIsStillNotJson) {
    // The three texts have a brace where a bracket should be, an unfinished array, and text after
    // a complete plan.
    for (const char* text : {R"({"multiplexes": [})", "[1, 2", R"({"multiplexes": []} x)"}) {
        // A result of 0 from rfind with position 0 means the message starts with the prefix.
        EXPECT_EQ(Refusal(text).rfind("broadcast plan: not JSON: ", 0), 0u) << Refusal(text);
    }
}

// ------------------------------------------------------------------- spacing

receiver::BroadcastPlan PlanAt(const std::vector<uint32_t>& khz) {
    // Every other field keeps its default, so only spacing can make validation refuse these plans.
    receiver::BroadcastPlan plan;
    for (uint32_t f : khz) {
        receiver::Multiplex mux;
        mux.frequency_khz = f;
        plan.multiplexes.push_back(mux);
    }
    return plan;
}

std::string SpacingRefusal(const std::vector<uint32_t>& khz) {
    try {
        receiver::ValidateBroadcastPlan(PlanAt(khz));
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

// Every pair in list order, the way a person reads the rule.
std::string FirstCloseInListOrder(const std::vector<uint32_t>& khz) {
    for (size_t i = 0; i < khz.size(); ++i) {
        for (size_t j = i + 1; j < khz.size(); ++j) {
            // Subtracts the smaller from the larger so the unsigned gap cannot wrap.
            const uint32_t gap = khz[i] > khz[j] ? khz[i] - khz[j] : khz[j] - khz[i];
            // A gap of exactly 500 counts as too close.
            if (gap <= 500) {
                // Names the later index j and the earlier index i, for the first i that has any
                // partner.
                return "broadcast plan: multiplexes[" + std::to_string(j) +
                       "].frequency_khz: " + std::to_string(khz[j]) +
                       " kHz lies within 500 kHz of multiplexes[" + std::to_string(i) + "] (" +
                       std::to_string(khz[i]) + " kHz)";
            }
        }
    }
    return "accepted";
}

TEST(PlanSpacing, NamesTheFirstPairInListOrder) {
    const std::vector<std::vector<uint32_t>> cases = {
        {474000, 490000, 474400, 490300},  // two pairs, the first index decides
        {490000, 474000, 474300, 490200},  // the pair of the lowest index comes last
        {500000, 600000, 500000},          // the same frequency twice
        {500000, 500400, 499700},          // the lowest index has two partners
        {600000, 599500},                  // exactly 500 kHz apart
        {600000, 599499, 600501},          // 501 kHz apart: fine
        {700000},
        {},
    };
    for (const std::vector<uint32_t>& khz : cases) {
        SCOPED_TRACE(::testing::PrintToString(khz));
        EXPECT_EQ(SpacingRefusal(khz), FirstCloseInListOrder(khz));
    }
}

TEST(PlanSpacing, AgreesWithEveryPairOnCrowdedPlans) {
    // A fixed seed makes the same 300 plans on every run.
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        // Between 2 and 41 multiplexes.
        std::vector<uint32_t> khz(2 + random() % 40);
        // Crowded enough that some plans pass and most do not.
        const uint32_t span = 500 * static_cast<uint32_t>(khz.size()) * (1 + random() % 4);
        for (uint32_t& f : khz) f = 474000 + random() % span;
        // Stops at the first mismatch and prints the plan that caused it.
        ASSERT_EQ(SpacingRefusal(khz), FirstCloseInListOrder(khz)) << ::testing::PrintToString(khz);
    }
}

TEST(PlanSpacing, AWideRasterOfManyMultiplexesIsValid) {
    std::vector<uint32_t> khz;
    // 7919 has no factor of 2 or 5, so i*7919 mod 100000 visits each of 0 to 99999 once in
    // scrambled order. The frequencies are therefore distinct multiples of 600 kHz plus 1, the
    // largest being 59999401. No two are within 500 kHz.
    for (uint32_t i = 0; i < 100000; ++i) khz.push_back(1 + ((i * 7919u) % 100000) * 600);
    EXPECT_EQ(SpacingRefusal(khz), "accepted");
}

}  // namespace
}  // namespace receiver_test
