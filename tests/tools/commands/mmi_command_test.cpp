// dmbt mmi and dmbt events from end to end: a dialog opened as the media
// center opens it, its page fetched and followed, an asset fetched, the
// dialog closed; the events of a scenario as the media center receives them;
// a page from a drive the user gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "host/install/page_service.h"
#include "tests/support/scratch_dir.h"
#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

// Prefix shared by every page and dialog URL the tests expect; each URL is compared whole as this
// prefix followed by the resource path.
const std::string kTuner = "PBDA://98CE9729-3A3C-41bd-AAE9-22AC9C237298/";

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty string, so a
// comparison against it fails instead of throwing.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Opens the setup dialog with request ID 7, follows the LFILE command for Setup.mcml, and then
// closes the dialog, in that order. All of it is reported in one JSON object.
TEST(MmiCommandTest, SetupOpensFollowsAndClosesAsTheMediaCenterDoes) {
    DmbtRun run = RunDmbt(
        {"mmi", "setup", "--request", "7", "--follow", "cmd=LFILE;filename=Setup.mcml", "--json"});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    nlohmann::json result = run.Json();
    EXPECT_EQ(result["result"], 2);
    // Exactly one open event is expected, and it carries back the request ID given on the command
    // line.
    ASSERT_EQ(result["opened"].size(), 1u);
    const nlohmann::json& open = result["opened"][0];
    EXPECT_EQ(open["kind"], "MMI open");
    EXPECT_EQ(open["dialog"], 1);
    EXPECT_EQ(open["request"], 7);
    EXPECT_EQ(open["dialog_type"], "{27B378EC-6F64-48B9-9325-B9C3CDCC718E}");
    EXPECT_EQ(open["url"], kTuner + "microsoft.com/Resource/Setup.mcml");
    // The named page sends the media center on to the setup page file.
    EXPECT_NE(
        result["page"]["text"].get<std::string>().find("GPNVSCMD.do?cmd=LFILE;filename=Setup.mcml"),
        std::string::npos);
    // The followed page has to match the installed page file byte for byte, so the test holds
    // whatever that file contains.
    EXPECT_EQ(result["followed"]["text"],
              ReadFile(host::SourceMediaFolder() + "/pages/Commands/Setup.mcml"));
    const nlohmann::json& closed = result["closed"];
    // Closing the dialog yields two events in a fixed order: the close, then the debug data with
    // the multiplex PID list.
    ASSERT_EQ(closed.size(), 2u) << closed;
    EXPECT_EQ(closed[0]["kind"], "MMI close");
    EXPECT_EQ(closed[1]["kind"], "debug data");
    EXPECT_EQ(closed[1]["debug_text"], "MUX-PIDList:168.0.12095;");
    EXPECT_EQ(result["verifier"], nlohmann::json::array());
}

// With --asset and -o, the asset's bytes go to the file while stdout still carries the dialog URL
// and the page text.
TEST(MmiCommandTest, DiagnosticsShowsItsPageAndAnAssetIsWrittenAsItsBytes) {
    const std::string path = test_support::ScratchDir() + "dmbt_logo.png";
    DmbtRun run = RunDmbt({"mmi", "diagnostics", "--asset", "Logo.png", "-o", path});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.err;
    EXPECT_NE(run.out.find("url " + kTuner + "microsoft.com/Resource/Diagnostics.mcml"),
              std::string::npos)
        << run.out;
    // The diagnostics page comes from the installed page file.
    EXPECT_NE(run.out.find("DMB-TH receiver diagnostics"), std::string::npos) << run.out;
    const std::string png = ReadFile(path);
    // The size check ends the test before the prefix comparison when the file is short or was
    // never written. The expected prefix is the eight-byte PNG signature.
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
}

// The page is written in UTF-16LE under PBDA/Commands of the --files drive. The followed text
// comes back as the UTF-8 original, so the page is read from that drive and decoded.
TEST(MmiCommandTest, PagesComeFromTheDriveTheUserGives) {
    const std::string drive = test_support::ScratchDir() + "dmbt_drive";
    std::filesystem::create_directories(drive + "/PBDA/Commands");
    // The temporary stream is flushed and closed at the end of this statement, before the run
    // reads the file.
    std::ofstream(drive + "/PBDA/Commands/Setup.mcml", std::ios::binary)
        << host::Utf8ToUtf16le("<Mcml><UI Name=\"Mine\"/></Mcml>");
    DmbtRun run = RunDmbt(
        {"mmi", "setup", "--files", drive, "--follow", "cmd=LFILE;filename=Setup.mcml", "--json"});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    EXPECT_EQ(run.Json()["followed"]["text"], "<Mcml><UI Name=\"Mine\"/></Mcml>");
}

// Each page that cannot be shown must exit with status 1, say why on stderr, and leave the -o file
// uncreated.
TEST(MmiCommandTest, PagesThatCannotBeShownExitOneSayingWhy) {
    const std::string drive = test_support::ScratchDir() + "dmbt_bad_drive";
    std::filesystem::create_directories(drive + "/PBDA/Commands");
    std::ofstream(drive + "/PBDA/Commands/Broken.mcml", std::ios::binary)
        << host::Utf8ToUtf16le("<Mcml><UI Name=\"Broken\"></Mcml>");
    // This path is never created beforehand, and every case checks that it still does not exist
    // after its run.
    const std::string html = test_support::ScratchDir() + "dmbt_bad.html";
    struct Case {
        std::string file;
        std::string error;
    };
    const Case cases[] = {
        {"Missing.mcml", "the page " + kTuner +
                             "GPNVSCMD.do?cmd=LFILE;filename=Missing.mcml is empty: its page file "
                             "is missing or cannot be read"},
        {"Broken.mcml", "the page is not well-formed MCML: "},
    };
    for (const Case& c : cases) {
        DmbtRun run = RunDmbt({"mmi", "setup", "--files", drive, "--follow",
                               "cmd=LFILE;filename=" + c.file, "-o", html});
        EXPECT_EQ(run.status, dmbt::kExitFailure) << run.out;
        EXPECT_NE(run.err.find("dmbt: " + c.error), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(html)) << "nothing written";
    }
}

// The default scenario delivers two signalled steps: an open with ID 1, then a close with ID 2
// followed by debug data listing two PID entries.
TEST(EventsCommandTest, EachEventWithItsDataThenTheSubscriptionEnds) {
    DmbtRun run = RunDmbt({"events", "--json"});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    nlohmann::json result = run.Json();
    const nlohmann::json& steps = result["steps"];
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0]["signalled"], true);
    ASSERT_EQ(steps[0]["events"].size(), 1u);
    EXPECT_EQ(steps[0]["events"][0]["kind"], "MMI open");
    EXPECT_EQ(steps[0]["events"][0]["id"], 1);
    const nlohmann::json& closing = steps[1]["events"];
    ASSERT_EQ(closing.size(), 2u) << closing;
    EXPECT_EQ(closing[0]["kind"], "MMI close");
    EXPECT_EQ(closing[0]["id"], 2);
    EXPECT_EQ(closing[1]["debug_text"], "MUX-PIDList:256.0.1;701.0.28112;");
    EXPECT_EQ(result["verifier"], nlohmann::json::array());

    // A list without a closing entry only logs itself.
    DmbtRun text = RunDmbt({"events", "--mux", "256.0.1"});
    EXPECT_EQ(text.status, dmbt::kExitSuccess) << text.err;
    EXPECT_NE(text.out.find("debug data: \"MUX-PIDList:256.0.1;\""), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("MMI close"), std::string::npos) << text.out;
}

}  // namespace
