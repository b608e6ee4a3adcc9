// Broadcast plans in JSON: what is written reads back the same, left-out fields
// take their defaults, and a wrong field stops the load with its name.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "receiver/air/broadcast_plan.h"
#include "receiver/content/default_plan.h"

namespace receiver_test {
namespace {

using nlohmann::json;

// Tests reading and writing broadcast plans as JSON. The default plan must read back equal to
// itself, and omitted fields must take the Multiplex defaults. A measured offset may be written
// signed or as its 32-bit unsigned value. Every refusal in the table starts from OneMultiplex, and
// its spoil function damages one thing. The error must then be the exact text naming the field's
// path, such as multiplexes[0].mode_select. Loading from a file puts the path in front of the same
// text. Plans built in code are checked too, both when validated and when written. First is
// declared here because the tests and the refusal table call it before its definition.
json& First(json& value);

// The smallest plan the tests accept: one multiplex with every required field, and carrier_word
// near the top of 32 bits. Every spoiled case starts from this.
json OneMultiplex() {
    return json::parse(R"({
        "multiplexes": [
            {"frequency_khz": 474000, "mode_select": 2, "r18_bit0": 0, "r19_bit0": 1,
             "carrier_word": 4000000000}
        ]
    })");
}

TEST(BroadcastPlanJson, TheDefaultPlanReadsBackAsWritten) {
    const receiver::BroadcastPlan& plan = *receiver::DefaultBroadcastPlan();
    // Writes indented text and parses it back, so the check covers both text and JSON.
    const std::string text = receiver::BroadcastPlanToJson(plan).dump(2);
    EXPECT_EQ(receiver::ParseBroadcastPlan(text), plan);
}

TEST(BroadcastPlanJson, LeftOutFieldsTakeTheirDefaults) {
    const receiver::BroadcastPlan plan = receiver::BroadcastPlanFromJson(OneMultiplex());
    ASSERT_EQ(plan.multiplexes.size(), 1u);
    receiver::Multiplex expected;
    expected.frequency_khz = 474000;
    expected.mode_select = 2;
    // r18_bit0 is 0 in the text, which is also the default, so it is left unset here.
    expected.r19_bit0 = 1;
    expected.carrier_word = 4000000000u;
    EXPECT_EQ(plan.multiplexes[0], expected);
    EXPECT_EQ(plan.counter_start, 0u);
    EXPECT_EQ(expected.pull_in, 60000u);
    EXPECT_EQ(expected.packet_rate, 13300u);
    EXPECT_EQ(expected.bit_rate, 20791296u);
    EXPECT_EQ(expected.cnr_db, 40.0);
    EXPECT_EQ(expected.measured_mode, 0);
    EXPECT_EQ(expected.source, "");
}

TEST(BroadcastPlanJson, CarrierToNoiseAndMeasuredModeReadBack) {
    json value = OneMultiplex();
    First(value)["cnr_db"] = 12.5;
    First(value)["measured_mode"] = 63;
    const receiver::BroadcastPlan plan = receiver::BroadcastPlanFromJson(value);
    EXPECT_EQ(plan.multiplexes[0].cnr_db, 12.5);
    EXPECT_EQ(plan.multiplexes[0].measured_mode, 63);
    // A plan that reads back must also write and read back to an equal plan.
    EXPECT_EQ(receiver::BroadcastPlanFromJson(receiver::BroadcastPlanToJson(plan)), plan);
    EXPECT_FALSE(receiver::BroadcastPlanToJson(plan)["multiplexes"][0].contains("source"))
        << "written only when there is one";
}

TEST(BroadcastPlanJson, OffsetsWrapBothWays) {
    json value = OneMultiplex();
    value["multiplexes"][0]["measured_offset"] = -240179;
    receiver::BroadcastPlan plan = receiver::BroadcastPlanFromJson(value);
    // -240179 is stored as 2^32 − 240179 = 4294727117, which is 0xFFFC55CD.
    EXPECT_EQ(plan.multiplexes[0].measured_offset, 0xFFFC55CDu);
    // The expected value is carrier_word minus the stored offset in 32-bit arithmetic: 4000000000
    // − 0xFFFC55CD wraps to 4000000000 + 240179.
    EXPECT_EQ(plan.multiplexes[0].MeasuredCarrier(), 4000000000u + 240179u);
    // Written back as the signed number a person would write.
    EXPECT_EQ(receiver::BroadcastPlanToJson(plan)["multiplexes"][0]["measured_offset"], -240179);

    // The unsigned form of the same bits must read to an equal plan.
    value["multiplexes"][0]["measured_offset"] = 0xFFFC55CDu;
    EXPECT_EQ(receiver::BroadcastPlanFromJson(value), plan);
}

struct Refusal {
    const char* name;
    // Changes a copy of OneMultiplex in place, so that exactly one field is wrong.
    std::function<void(json&)> spoil;
    // The complete what() text expected, field path included.
    const char* message;
};

class BroadcastPlanRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(BroadcastPlanRefusals, NameTheField) {
    json value = OneMultiplex();
    GetParam().spoil(value);
    try {
        receiver::BroadcastPlanFromJson(value);
        // Reached only if no exception was thrown, and prints the text that was accepted.
        FAIL() << "accepted " << value.dump();
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), GetParam().message);
    }
}

json& First(json& value) {
    // Returns a reference, so edits through it change the plan in place.
    return value["multiplexes"][0];
}

INSTANTIATE_TEST_SUITE_P(
    Json, BroadcastPlanRefusals,
    ::testing::Values(
        Refusal{"NoList", [](json& v) { v.erase("multiplexes"); },
                "broadcast plan: multiplexes: missing"},
        Refusal{"ListNotAList", [](json& v) { v["multiplexes"] = 5; },
                "broadcast plan: multiplexes: must be a list"},
        Refusal{"UnknownTopField", [](json& v) { v["counterstart"] = 1; },
                "broadcast plan: counterstart: unknown field"},
        Refusal{"MissingCarrier", [](json& v) { First(v).erase("carrier_word"); },
                "broadcast plan: multiplexes[0].carrier_word: missing"},
        Refusal{"ModeSelectThree", [](json& v) { First(v)["mode_select"] = 3; },
                "broadcast plan: multiplexes[0].mode_select: must be between 0 and 2 (got 3)"},
        Refusal{"BitTwo", [](json& v) { First(v)["r18_bit0"] = 2; },
                "broadcast plan: multiplexes[0].r18_bit0: must be between 0 and 1 (got 2)"},
        Refusal{"CarrierPastThirtyTwoBits",
                [](json& v) { First(v)["carrier_word"] = 4294967296ull; },
                "broadcast plan: multiplexes[0].carrier_word: must be between 0 and 4294967295 "
                "(got 4294967296)"},
        Refusal{"FractionalFrequency", [](json& v) { First(v)["frequency_khz"] = 474000.5; },
                "broadcast plan: multiplexes[0].frequency_khz: must be a whole number"},
        Refusal{"FrequencyAsText", [](json& v) { First(v)["frequency_khz"] = "474000"; },
                "broadcast plan: multiplexes[0].frequency_khz: must be a whole number"},
        Refusal{"ZeroFrequency", [](json& v) { First(v)["frequency_khz"] = 0; },
                "broadcast plan: multiplexes[0].frequency_khz: must be between 1 and 4294967295 "
                "(got 0)"},
        Refusal{"ErrorRateAboveOne", [](json& v) { First(v)["error_rate"] = 1.5; },
                "broadcast plan: multiplexes[0].error_rate: must be between 0 and 1 (got 1.5)"},
        Refusal{"LevelAsText", [](json& v) { First(v)["level_dbm"] = "loud"; },
                "broadcast plan: multiplexes[0].level_dbm: must be a number"},
        Refusal{"CnrPastAHundredDecibels", [](json& v) { First(v)["cnr_db"] = 120; },
                "broadcast plan: multiplexes[0].cnr_db: must be between -20 and 100 (got 120)"},
        Refusal{"CnrAsText", [](json& v) { First(v)["cnr_db"] = "clean"; },
                "broadcast plan: multiplexes[0].cnr_db: must be a number"},
        Refusal{"MeasuredModePastSixBits", [](json& v) { First(v)["measured_mode"] = 64; },
                "broadcast plan: multiplexes[0].measured_mode: must be between 0 and 63 (got 64)"},
        Refusal{"SourceNotText", [](json& v) { First(v)["source"] = 5; },
                "broadcast plan: multiplexes[0].source: must be a string"},
        Refusal{"SourceEmpty", [](json& v) { First(v)["source"] = ""; },
                "broadcast plan: multiplexes[0].source: must name a file"},
        Refusal{"SourceMissing", [](json& v) { First(v)["source"] = "/nonexistent/clip.ts"; },
                "broadcast plan: multiplexes[0].source: transport stream /nonexistent/clip.ts: "
                "cannot read (No such file or directory)"},
        Refusal{"NoPackets", [](json& v) { First(v)["packet_rate"] = 0; },
                "broadcast plan: multiplexes[0].packet_rate: must be between 1 and 1000000 "
                "(got 0)"},
        Refusal{"BitRateBelowAMegabit", [](json& v) { First(v)["bit_rate"] = 999999; },
                "broadcast plan: multiplexes[0].bit_rate: must be between 1000000 and 100000000 "
                "(got 999999)"},
        Refusal{
            "MorePidsThanAPmtHolds",
            [](json& v) { First(v)["content"]["pids"] = std::vector<int>(201, 0x100); },
            "broadcast plan: multiplexes[0].content.pids: must hold at most 200 PIDs (got 201)"},
        Refusal{"PidPastThirteenBits",
                [](json& v) {
                    // 0x2000 is 8192, one past the largest 13-bit PID. The error names the index
                    // [1].
                    First(v)["content"]["pids"] = {0, 0x2000};
                },
                "broadcast plan: multiplexes[0].content.pids[1]: must be between 0 and 8191 "
                "(got 8192)"},
        Refusal{"UnknownContentField", [](json& v) { First(v)["content"]["service"] = "x"; },
                "broadcast plan: multiplexes[0].content.service: unknown field"},
        Refusal{"MultiplexNotAnObject", [](json& v) { v["multiplexes"].push_back(7); },
                "broadcast plan: multiplexes[1]: must be an object"},
        Refusal{"TooClose",
                [](json& v) {
                    json second = First(v);
                    // Exactly 500 kHz from the first multiplex, which is still refused, so the
                    // spacing limit includes 500. The second multiplex's index is named, together
                    // with the frequency of the one it is too close to.
                    second["frequency_khz"] = 474500;
                    v["multiplexes"].push_back(second);
                },
                "broadcast plan: multiplexes[1].frequency_khz: 474500 kHz lies within 500 kHz "
                "of multiplexes[0] (474000 kHz)"}),
    [](const auto& info) { return info.param.name; });

TEST(BroadcastPlanJson, TextThatIsNotJsonIsRefused) {
    // The array is never closed, so the parser fails before any field is checked.
    EXPECT_THROW(receiver::ParseBroadcastPlan("{\"multiplexes\": ["), std::runtime_error);
}

TEST(BroadcastPlanFile, LoadsAndNamesTheFileInItsErrors) {
    const std::string path = test_support::ScratchDir() + "rf_broadcast_plan_test.json";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream(path) << OneMultiplex().dump();
    EXPECT_EQ(receiver::LoadBroadcastPlanFile(path).multiplexes.size(), 1u);

    json spoiled = OneMultiplex();
    First(spoiled)["mode_select"] = 7;
    std::ofstream(path) << spoiled.dump();
    try {
        receiver::LoadBroadcastPlanFile(path);
        FAIL();
    } catch (const std::runtime_error& error) {
        // The file error is the path, then ": ", then the same text a JSON refusal gives.
        EXPECT_EQ(std::string(error.what()),
                  path +
                      ": broadcast plan: multiplexes[0].mode_select: must be between 0 and 2 "
                      "(got 7)");
    }
    std::remove(path.c_str());
    // After the file is removed, loading it must throw as well.
    EXPECT_THROW(receiver::LoadBroadcastPlanFile(path), std::runtime_error);
}

TEST(BroadcastPlanJson, PlansBuiltInCodeAreCheckedToo) {
    receiver::BroadcastPlan plan = receiver::BroadcastPlanFromJson(OneMultiplex());
    // Set directly in code, so the parser never sees the value.
    plan.multiplexes[0].level_dbm = -200;
    EXPECT_THROW(receiver::ValidateBroadcastPlan(plan), std::runtime_error);
    // Writing a plan checks it too, so an invalid plan cannot be saved.
    EXPECT_THROW(receiver::BroadcastPlanToJson(plan), std::runtime_error);
}

}  // namespace
}  // namespace receiver_test
