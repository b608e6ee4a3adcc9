// Runs dmbt in the test's process, as a shell would run the program, and keeps
// what it printed on each stream.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tools/dmbt/commands/commands.h"

namespace dmbt_test {

struct DmbtRun {
    int status = -1;
    std::string out;
    std::string err;

    // stdout as the one JSON object it must be under --json.
    nlohmann::json Json() const {
        nlohmann::json value = nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
        EXPECT_TRUE(value.is_object()) << "stdout is not one JSON object:\n" << out;
        return value;
    }
};

inline DmbtRun RunDmbt(std::vector<std::string> args,
                       const std::function<void(dmbt::CommandSet&)>& add = dmbt::AddCommands) {
    args.insert(args.begin(), "dmbt");
    std::ostringstream out;
    std::ostringstream err;
    DmbtRun run;
    run.status = dmbt::RunDmbt(args, out, err, /*err_is_terminal=*/false, add);
    run.out = out.str();
    run.err = err.str();
    return run;
}

inline std::string WriteTempFile(const std::string& name, const std::string& text) {
    std::string path = test_support::ScratchDir() + "dmbt_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// One multiplex, the first of docs/broadcast-plan.md.
constexpr char kOneMultiplexPlan[] = R"({"multiplexes": [{"frequency_khz": 474000,
    "mode_select": 2, "r18_bit0": 0, "r19_bit0": 0, "carrier_word": 758016835}]})";

}  // namespace dmbt_test
