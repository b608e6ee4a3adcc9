// dmbt plug from end to end: the inputs are read and reported before the
// receiver is plugged, and the result reaches stdout, as text or as JSON.
#include <gtest/gtest.h>

#include <string>

#include "host/install/page_service.h"
#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;
using dmbt_test::WriteTempFile;

constexpr char kSettings[] =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022]\n"
    "\"USB_VID\"=dword:00001234\n"
    "\"USB_VDI\"=dword:00005678\n";

// Each test gets its own plan and registry files, written when the fixture is constructed.
class PlugCommandTest : public ::testing::Test {
  protected:
    const std::string plan_ = WriteTempFile("plug_plan.json", dmbt_test::kOneMultiplexPlan);
    const std::string reg_ = WriteTempFile("plug.reg", kSettings);
};

TEST_F(PlugCommandTest, TextSaysWhatTheInputsBroughtOnStderr) {
    DmbtRun run = RunDmbt({"plug", "--plan", plan_, "--registry", reg_});
    EXPECT_EQ(run.status, dmbt::kExitSuccess) << run.err;
    EXPECT_NE(run.out.find("Summary:"), std::string::npos) << run.out;
    // The setting took: the firmware presents the vendor ID the file gave.
    EXPECT_NE(run.out.find("identity               1234:"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("plan: 1 multiplex from " + plan_ + "\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("registry: " + reg_ + ": 1 loaded, 1 ignored\n"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("  line 5: ignored USB_VDI"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Plugging a variant 1 receiver at high speed"), std::string::npos);
}

TEST_F(PlugCommandTest, JsonIsOneObjectWithTheInputsAndNothingOnStderr) {
    DmbtRun run = RunDmbt({"plug", "--plan", plan_, "--registry", reg_, "--json"});
    EXPECT_EQ(run.status, dmbt::kExitSuccess);
    // In JSON mode the input reports move from stderr into the object, so stderr stays empty.
    EXPECT_EQ(run.err, "");
    nlohmann::json result = run.Json();
    EXPECT_EQ(result["ok"], true);
    EXPECT_FALSE(result.contains("error"));
    EXPECT_EQ(result["plan"], nlohmann::json({{"file", plan_}, {"multiplexes", 1}}));
    EXPECT_EQ(result["registry"]["file"], reg_);
    // Both values are listed in file order with their status, the ignored one included.
    ASSERT_EQ(result["registry"]["values"].size(), 2u);
    EXPECT_EQ(result["registry"]["values"][0]["status"], "loaded");
    EXPECT_EQ(result["registry"]["values"][1]["status"], "ignored");
}

// The registry editor exports UTF-16LE with a byte-order mark; the same
// settings read the same whichever way they were saved.
TEST_F(PlugCommandTest, ARegFileReadsTheSameInUtf8AndInTheEditorsUtf16) {
    const nlohmann::json utf8 = RunDmbt({"plug", "--registry", reg_, "--json"}).Json();
    const std::string utf16 =
        WriteTempFile("plug_utf16.reg", "\xFF\xFE" + host::Utf8ToUtf16le(kSettings));
    const DmbtRun run = RunDmbt({"plug", "--registry", utf16, "--json"});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    // The per-value reports have to be identical, not just equal in number.
    EXPECT_EQ(run.Json()["registry"]["values"], utf8["registry"]["values"]);
    EXPECT_EQ(utf8["registry"]["values"][0]["status"], "loaded");
}

// Without --plan the file is null, yet multiplexes is still above zero because the built-in air is
// used.
TEST_F(PlugCommandTest, WithoutInputFilesTheJsonSaysSo) {
    DmbtRun run = RunDmbt({"plug", "--variant", "3", "--json"});
    EXPECT_EQ(run.status, dmbt::kExitSuccess);
    nlohmann::json result = run.Json();
    EXPECT_TRUE(result["plan"]["file"].is_null());
    EXPECT_GT(result["plan"]["multiplexes"], 0);
    EXPECT_TRUE(result["registry"]["file"].is_null());
}

}  // namespace
