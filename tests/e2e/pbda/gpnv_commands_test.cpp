// Pages the media center reaches through GetValue beyond the table: LFILE and
// SCAN command addresses answered from the command-file folder, image assets,
// and the diagnostics pages read again from the MCML folder at each request.
// Names that could lead out of a page folder never reach the file system.
#include <gtest/gtest.h>

#include <cctype>
#include <regex>

#include "tests/e2e/pbda/media_center_fixture.h"

namespace e2e {
namespace {

class GpnvCommandsTest : public MediaCenterFixture {
  protected:
    GPNVReply Command(const host::ks::FilterHandle& filter, const std::u16string& parameters) {
        return GetValue(filter, kCommandPrefix + parameters);
    }
    bool LoggedPageFileMessage() { return DebugText().find("MCMLFile") != std::string::npos; }
    void ExpectEmptyAnswer(const GPNVReply& reply) {
        EXPECT_EQ(reply.io.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.result, 0u);
        EXPECT_EQ(reply.size, 0u);
        EXPECT_EQ(reply.io.bytes, 11u);
    }
    void ExpectText(const GPNVReply& reply, const std::u16string& text) {
        EXPECT_EQ(reply.io.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.result, 0u);
        EXPECT_EQ(reply.size, (text.size() + 1) * 2);
        EXPECT_EQ(reply.io.bytes, reply.size + 11);
        EXPECT_EQ(reply.text, text);
    }
    // The Source of every Navigate and the Content of every Graphic of a page.
    static std::vector<std::u16string> Addresses(const std::u16string& page) {
        std::vector<std::u16string> out;
        std::string text = Narrow(page);
        std::regex address("(Source|Content)=\"(PBDA://[^\"]*)\"");
        for (std::sregex_iterator it(text.begin(), text.end(), address), end; it != end; ++it) {
            std::string found = (*it)[2];
            out.emplace_back(found.begin(), found.end());
        }
        return out;
    }
};

TEST_F(GpnvCommandsTest, LfileAnswersTheCommandPageWhateverTheCaseOfTheCommand) {
    host::ks::FilterHandle filter = InstallAndOpen();
    const std::u16string setup = InstalledPage("Commands/Setup.mcml");
    ASSERT_FALSE(setup.empty());
    ExpectText(Command(filter, u"cmd=lfile;filename=Setup.mcml"), setup);
    ExpectText(GetValue(filter,
                        u"pbda://98ce9729-3a3c-41BD-aae9-22ac9c237298/gpnvscmd.DO?"
                        u"cmd=LFILE;filename=Setup.mcml"),
               setup);
    GPNVReply key_case = Command(filter, u"CMD=LFILE;filename=Setup.mcml");
    EXPECT_EQ(key_case.result, kNameNotFound) << "keys are matched with case";
    EXPECT_EQ(key_case.size, 0u);
    EXPECT_EQ(key_case.io.bytes, 11u);
}

// The setup dialog's page sends the media center to the setup page of the
// command folder, and that page to a scan, a further page and an image.
TEST_F(GpnvCommandsTest, TheSetupPageLeadsToInstalledPagesAndAssets) {
    host::ks::FilterHandle filter = InstallAndOpen();
    GPNVReply redirect = GetValue(filter, kResourcePrefix + u"Setup.mcml");
    std::vector<std::u16string> next = Addresses(redirect.text);
    ASSERT_EQ(next.size(), 1u);
    ExpectText(GetValue(filter, next[0]), InstalledPage("Commands/Setup.mcml"));

    std::vector<std::u16string> from_setup = Addresses(InstalledPage("Commands/Setup.mcml"));
    ASSERT_EQ(from_setup.size(), 3u);
    for (const std::u16string& address : from_setup) {
        SCOPED_TRACE(Narrow(address));
        GPNVReply reply = GetValue(filter, address);
        EXPECT_EQ(reply.io.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.result, 0u);
        EXPECT_GT(reply.size, 2u);
    }
    EXPECT_FALSE(LoggedPageFileMessage());
}

// The generator is never seeded, so a machine draws the same values after
// every boot: 41, 18467, 6334, 26500, 19169, 15724, then 11478, 29358, 26962,
// 24464, 5705, 28145.
TEST_F(GpnvCommandsTest, ScanFillsEachPlaceholderWithOneDrawOfTheUnseededGenerator) {
    host::ks::FilterHandle filter = InstallAndOpen();
    WritePage("Commands", "Twice.mcml", u"a 0.101 b 0.101 c 0.106 d 0.102 e 0.100 f 0.10");
    ExpectText(Command(filter, u"cmd=SCAN;city=Beijing;filename=Twice.mcml"),
               u"a 0.200 b 0.200 c 0.500 d 0.400 e 0.100 f 0.10");

    std::u16string scan = InstalledPage("Commands/Scan.mcml");
    const char16_t* draws[][2] = {{u"0.101", u"0.700"}, {u"0.102", u"0.700"}, {u"0.103", u"0.300"},
                                  {u"0.104", u"0.100"}, {u"0.105", u"0.200"}, {u"0.106", u"0.200"}};
    for (auto& draw : draws) {
        size_t at = scan.find(draw[0]);
        ASSERT_NE(at, std::u16string::npos) << "the installed scan page has every placeholder";
        scan.replace(at, 5, draw[1]);
    }
    ExpectText(Command(filter, u"cmd=scan;filename=Scan.mcml"), scan);

    // A page without placeholders comes back as it is.
    ExpectText(Command(filter, u"cmd=SCAN;filename=Antenna.mcml"),
               InstalledPage("Commands/Antenna.mcml"));
}

struct CommandCase {
    const char* what;
    std::u16string parameters;
    uint32_t result;
    const char* text;     // the page's text, or null for none
    const char* message;  // the debugger line the read leaves, or null
};

TEST_F(GpnvCommandsTest, WhatACommandAnswersWhenItNamesNoPage) {
    const CommandCase cases[] = {
        {"another command", u"cmd=PLAY;filename=Setup.mcml", kNameNotFound, nullptr, nullptr},
        {"no command", u"filename=Setup.mcml", kNameNotFound, nullptr, nullptr},
        {"an empty command", u"cmd=;filename=Setup.mcml", kNameNotFound, nullptr, nullptr},
        {"a missing file", u"cmd=LFILE;filename=Missing.mcml", 0, nullptr,
         "MCMLFile not existing!"},
        {"an empty file name", u"cmd=LFILE;filename=;city=Beijing", 0, nullptr,
         "MCMLFile empty string in Registry"},
        {"no file name", u"cmd=SCAN", 0, nullptr, "MCMLFile empty string in Registry"},
        {"a one-character name at the end", u"cmd=LFILE;filename=A", 0, "page A", nullptr},
        {"a page in a sub-folder", u"cmd=LFILE;filename=Sub\\Page.mcml", 0, "sub page", nullptr},
    };
    host::ks::FilterHandle filter = InstallAndOpen();
    WritePage("Commands", "A", u"page A");
    WritePage("Commands", "Sub/Page.mcml", u"sub page");
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.what);
        host().debug_log().Clear();
        GPNVReply reply = Command(filter, c.parameters);
        EXPECT_EQ(reply.result, c.result);
        if (c.text) {
            std::string narrow(c.text);
            ExpectText(reply, std::u16string(narrow.begin(), narrow.end()));
        } else {
            EXPECT_EQ(reply.io.status, STATUS_SUCCESS);
            EXPECT_EQ(reply.size, 0u);
            EXPECT_EQ(reply.io.bytes, 11u);
        }
        if (c.message) {
            EXPECT_NE(DebugText().find(c.message), std::string::npos) << DebugText();
        } else {
            EXPECT_FALSE(LoggedPageFileMessage()) << DebugText();
        }
    }
}

// On a real drive "..\" climbs out of the folder and "C:\" or "\" starts
// anywhere: such a name must not be joined to the folder and opened at all.
TEST_F(GpnvCommandsTest, NamesThatLeaveTheCommandFolderAreRefusedBeforeAnyFileIsOpened) {
    const std::u16string names[] = {
        u"..\\Secret.mcml",
        u"Sub\\..\\..\\Secret.mcml",
        u"\\PBDA\\Secret.mcml",
        u"C:\\PBDA\\Secret.mcml",
        u"\\??\\C:\\PBDA\\Secret.mcml",
        u"Setup.mcml:Hidden",
        u"../Secret.mcml",
        u"...\\Secret.mcml",
        u"Sub\\..",
    };
    host::ks::FilterHandle filter = InstallAndOpen();
    drive_.WriteUtf16("PBDA/Secret.mcml", u"not for the media center");
    for (const std::u16string& name : names) {
        SCOPED_TRACE(Narrow(name));
        for (const std::u16string& address : {kCommandPrefix + u"cmd=LFILE;filename=" + name,
                                              kCommandPrefix + u"cmd=SCAN;filename=" + name,
                                              kAssetPrefix + u"..\\" + name, kAssetPrefix + name}) {
            host().debug_log().Clear();
            ExpectEmptyAnswer(GetValue(filter, address));
            EXPECT_FALSE(LoggedPageFileMessage())
                << "the name reached the page folder: " << DebugText();
        }
    }
}

TEST_F(GpnvCommandsTest, AnAssetAnswersItsTextAfterTheByteOrderMark) {
    host::ks::FilterHandle filter = InstallAndOpen();
    WritePage("Commands", "Images/Four.b64",
              u"\xFEFF"
              u"ABCD");
    GPNVReply four = GetValue(filter, kAssetPrefix + u"Four.b64");
    ExpectText(four, u"ABCD");
    EXPECT_EQ(four.size, 10u) << "the file's size";

    std::u16string logo = InstalledPage("Commands/Images/Logo.png");
    ASSERT_EQ(logo.front(), u'\xFEFF');
    GPNVReply reply = GetValue(filter, kAssetPrefix + u"Logo.png");
    ExpectText(reply, logo.substr(1));
    EXPECT_EQ(reply.size, logo.size() * 2);

    // The prefix is matched without regard to case; a missing asset is empty.
    std::u16string lower = kAssetPrefix;
    for (char16_t& c : lower) c = static_cast<char16_t>(std::tolower(c));
    ExpectText(GetValue(filter, lower + u"Four.b64"), u"ABCD");
    ExpectEmptyAnswer(GetValue(filter, kAssetPrefix + u"Missing.png"));
}

TEST_F(GpnvCommandsTest, WithoutTheCommandFolderValueACommandAnswersEmpty) {
    host::ks::FilterHandle filter = InstallAndOpen();
    ASSERT_TRUE(host().registry().DeleteValue(kInstanceKey, "CNMCMLFile"));
    host().debug_log().Clear();
    ExpectEmptyAnswer(Command(filter, u"cmd=LFILE;filename=Setup.mcml"));
    EXPECT_NE(DebugText().find("MCMLFile empty string in Registry\n"), std::string::npos);
}

TEST_F(GpnvCommandsTest, TheDiagnosticsReadyPageIsReadAgainAtEveryRequest) {
    host::ks::FilterHandle filter = InstallAndOpen();
    const std::u16string page = kResourcePrefix + u"DiagnosticsReady.mcml";
    ExpectText(GetValue(filter, page), InstalledPage("Pages/DiagnosticsReady.mcml"));
    WritePage("Pages", "DiagnosticsReady.mcml", u"<Mcml>ready again</Mcml>");
    ExpectText(GetValue(filter, page), u"<Mcml>ready again</Mcml>");
    drive_.Remove(std::string(host::kPageServiceDriveFolder) + "/Pages/DiagnosticsReady.mcml");
    // The last page read stays.
    ExpectText(GetValue(filter, page), u"<Mcml>ready again</Mcml>");
}

// Page files are read by one bounded reader: whatever their length, a page
// ends in its NUL, and one too large to hold leaves the page as it was.
TEST_F(GpnvCommandsTest, PageFilesOfAnyLengthAreReadBoundedAndTerminated) {
    host::ks::FilterHandle filter = InstallAndOpen();
    const std::u16string page = kResourcePrefix + u"DiagnosticsReady.mcml";
    const std::string file =
        std::string(host::kPageServiceDriveFolder) + "/Pages/DiagnosticsReady.mcml";
    drive_.Write(file, std::string("a\0b\0c\0d", 7));
    ExpectText(GetValue(filter, page), u"abcd");
    drive_.Write(file, std::string(0x100002, 'x'));
    ExpectText(GetValue(filter, page), u"abcd");
    drive_.Write(file, "");
    ExpectText(GetValue(filter, page), u"abcd");
}

}  // namespace
}  // namespace e2e
