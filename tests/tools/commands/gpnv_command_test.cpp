// dmbt gpnv from end to end: the table enumerated as the media center
// enumerates it, one value read and one written back, and names the driver
// does not hold said plainly with exit status 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

TEST(GpnvCommandTest, ListsEveryEnumerableNameWithItsValue) {
    DmbtRun run = RunDmbt({"gpnv", "list", "--json"});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    EXPECT_EQ(run.err, "");
    nlohmann::json result = run.Json();
    const nlohmann::json& variables = result["variables"];
    // Variables, the two dialog methods and the reserved one; the pages are
    // reached by name alone.
    ASSERT_EQ(variables.size(), 24u);
    EXPECT_EQ(variables[0]["name"], "PBDA:/NV/Variable/Connector Id");
    EXPECT_EQ(variables[0]["value"], "");
    EXPECT_EQ(variables[8]["name"], "PBDA:/NV/Variable/Model Name");
    EXPECT_EQ(variables[8]["value"], "DU RADEDOD DMB-TH");
    // The installed GPNVConfig keeps the dialogs available.
    EXPECT_EQ(variables[21]["name"], "PBDA:/NV/Method/System Setup");
    EXPECT_EQ(variables[23]["name"], "PBDA:/NV/Variable/RESERVED_DYNAMIC");
    EXPECT_EQ(variables[23]["value"], "0");
    EXPECT_EQ(result["verifier"], nlohmann::json::array());

    DmbtRun text = RunDmbt({"gpnv", "list"});
    EXPECT_EQ(text.status, dmbt::kExitSuccess);
    EXPECT_NE(text.out.find("GPNV table: 24 names\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  PBDA:/NV/Variable/Postal Code "), std::string::npos) << text.out;
}

TEST(GpnvCommandTest, GetsAnyCaseAndSetsAValueThatReadsBack) {
    DmbtRun get = RunDmbt({"gpnv", "get", "pbda:/nv/variable/model name"});
    EXPECT_EQ(get.status, dmbt::kExitSuccess) << get.err;
    EXPECT_EQ(get.out, "DU RADEDOD DMB-TH\n");

    DmbtRun set = RunDmbt({"gpnv", "set", "PBDA:/NV/Variable/Postal Code", "10115", "--json"});
    ASSERT_EQ(set.status, dmbt::kExitSuccess) << set.out;
    nlohmann::json result = set.Json();
    EXPECT_EQ(result["result"], 0);
    EXPECT_EQ(result["value"], "10115");
    EXPECT_EQ(result["verifier"], nlohmann::json::array());
}

TEST(GpnvCommandTest, NamesTheDriverDoesNotHoldFailWithTheReplysMeaning) {
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::string not_found =
        "result 0xC004000A (the name is not in the table, nor a command or an asset address)";
    const Case cases[] = {
        {{"gpnv", "get", "PBDA:/NV/Variable/Colour"},
         "GPNV GetValue of \"PBDA:/NV/Variable/Colour\": " + not_found},
        {{"gpnv", "set", "PBDA:/NV/Variable/Colour", "red"},
         "GPNV SetValue of \"PBDA:/NV/Variable/Colour\" changed nothing: " + not_found},
        // A set matches names exactly: another case changes nothing.
        {{"gpnv", "set", "pbda:/nv/variable/model name", "X"},
         "GPNV SetValue of \"pbda:/nv/variable/model name\" changed nothing: the value reads "
         "\"DU RADEDOD DMB-TH\" (a set takes the name exactly as the table spells it)"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        DmbtRun run = RunDmbt(args);
        EXPECT_EQ(run.status, dmbt::kExitFailure) << run.out;
        nlohmann::json result = run.Json();
        EXPECT_EQ(result["error"], c.error);
        EXPECT_EQ(result["verifier"], nlohmann::json::array());
    }
}

}  // namespace
