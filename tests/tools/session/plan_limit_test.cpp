// The cap on a plan file's size leaves room for large plans written out in
// full: 100,000 multiplexes with every field at its widest, indented as
// docs/broadcast-plan.md writes plans.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tools/dmbt/session/session.h"

namespace {

size_t PlanBytes(size_t multiplexes) {
    const nlohmann::json widest = {
        {"frequency_khz", 4294967295u},
        {"mode_select", 2},
        {"r18_bit0", 1},
        {"r19_bit0", 1},
        {"carrier_word", 4294967295u},
        {"measured_offset", -2147483648},
        {"pull_in", 2147483647},
        {"level_dbm", -123.456789},
        {"error_rate", 0.000123456789},
        {"packet_rate", 1000000},
        {"bit_rate", 100000000},
        {"cnr_db", -12.3456789},
        {"measured_mode", 63},
        {"source", "channels/multiplex-number-100000-of-the-plan.ts"},
        {"content",
         {{"name", "Multiplex number 100000"}, {"pids", {0, 16, 17, 256, 257, 258, 4096, 8191}}}},
    };
    nlohmann::json list = nlohmann::json::array();
    for (size_t i = 0; i < multiplexes; ++i) list.push_back(widest);
    return nlohmann::json({{"counter_start", 4294967295u}, {"multiplexes", list}}).dump(2).size();
}

TEST(PlanLimitTest, AHundredThousandMultiplexesWrittenInFullFit) {
    const size_t each = PlanBytes(2) - PlanBytes(1);
    EXPECT_LT(PlanBytes(1) + 99999 * each, dmbt::kPlanMaxBytes);
}

}  // namespace
