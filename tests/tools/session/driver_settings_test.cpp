// What each value of a .reg file means to the driver: loaded, read but likely
// not as meant, ignored, or deleted, and why; and how dmbt says so.
#include "tools/dmbt/session/driver_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/registry/reg_file.h"
#include "tests/support/host_test.h"
#include "tools/dmbt/session/input_notes.h"

namespace {

using Verdict = dmbt::SettingNote::Verdict;

// The key whose USB_VID and USB_PID values the cases show the driver reading.
constexpr char kSettings[] = "HKEY_LOCAL_MACHINE\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022";
// The instance key whose GPNVConfig, MCMLFilePath and CNMCMLFile values the cases show the driver
// reading.
constexpr char kInstance[] = "HKLM\\System\\CurrentControlSet\\PQXRTuner\\ROOT_MEDIA_0000";

// Builds `count` bytes of 0x11 in .reg hex syntax, so Bytes(3) is "11,11,11". The tests use it to
// sit on either side of the 134-byte limit and the 16-byte display cut.
std::string Bytes(size_t count) {
    std::string list;
    for (size_t i = 0; i < count; ++i) list += i ? ",11" : "11";
    return list;
}

class DriverSettingsTest : public HostTest {
  protected:
    std::vector<dmbt::SettingNote> Review(const std::string& text) {
        return dmbt::ReviewRegFile(
            host::LoadRegTextReporting(host().registry(), "REGEDIT4\n" + text, "a.reg"));
    }
};

TEST_F(DriverSettingsTest, EachValueIsJudgedByWhatTheDriverMakesOfIt) {
    struct Case {
        std::string key;
        std::string value;
        Verdict verdict;
        // A fragment of the expected reason: the check only needs it to appear somewhere in the
        // note's text.
        const char* why;
    };
    // Key names match regardless of case, and HKLM and a trailing backslash are accepted. Worked
    // examples: dword:00012345 keeps its low 16 bits, 2345, and dword:00010000 keeps 0000, which
    // reads as not set. 134 bytes of 0x11 read as 1111, while 135 bytes overrun the query and are
    // ignored. For GPNVConfig only the text "0" disables, and a dword is warned about.
    const Case cases[] = {
        {kSettings, "\"USB_VID\"=dword:00001234", Verdict::Loaded,
         "the firmware sent to a cold unit presents vendor ID 1234"},
        {kSettings, "\"usb_pid\"=hex:78,56", Verdict::Loaded, "presents product ID 5678"},
        {"HKLM\\software\\qxrsoft\\MORAVELINK\\ka7p310m&20091022\\", "\"USB_VID\"=dword:1234",
         Verdict::Loaded, "vendor ID 1234"},
        {kSettings, "\"USB_VID\"=dword:00012345", Verdict::Warning,
         "only the low 16 bits count: the firmware sent to a cold unit presents vendor ID 2345"},
        {kSettings, "\"USB_VID\"=hex:" + Bytes(134), Verdict::Warning, "vendor ID 1111"},
        {kSettings, "\"USB_PID\"=\"5678\"", Verdict::Warning,
         "text, of which only the first two bytes count: the firmware sent to a cold unit "
         "presents product ID 0035; write the number as dword:0000XXXX"},
        {kSettings, "\"USB_VID\"=dword:0000ffff", Verdict::Ignored,
         "FFFF means not set: the firmware keeps the unit's own vendor ID"},
        {kSettings, "\"USB_PID\"=dword:00010000", Verdict::Ignored, "0000 means not set"},
        {kSettings, "\"USB_VID\"=hex:", Verdict::Ignored, "no data: it reads as not set"},
        {kSettings, "\"USB_VID\"=hex:" + Bytes(135), Verdict::Ignored,
         "135 bytes of data, more than the 134 the driver's query takes"},
        {kSettings, "\"DriverMode\"=dword:1", Verdict::Ignored, "nothing depends on it"},
        {kSettings, "\"USB_PID2\"=dword:1", Verdict::Ignored, "nothing depends on it"},
        {kSettings, "\"USB_VDI\"=dword:1234", Verdict::Ignored,
         "not a setting the driver reads; it acts on USB_VID and USB_PID"},
        {kSettings, "@=dword:1", Verdict::Ignored, "the driver reads no key's default value"},
        {kSettings + std::string("\\Sub"), "\"USB_VID\"=dword:1234", Verdict::Ignored,
         "the driver reads no settings from this key"},
        {"HKLM\\SOFTWARE\\QXRSoft", "\"USB_VID\"=dword:1234", Verdict::Ignored,
         "no settings from this key"},
        {kInstance, "\"GPNVConfig\"=\"0\"", Verdict::Loaded,
         "System Setup and System Diagnostics are disabled"},
        {kInstance, "\"gpnvconfig\"=\"1\"", Verdict::Loaded, "stay enabled; only \"0\" disables"},
        {kInstance, "\"GPNVConfig\"=dword:0", Verdict::Warning,
         "a REG_DWORD value: the driver reads it only as text (REG_SZ)"},
        {kInstance, "\"MCMLFilePath\"=\"C:\\\\Pages\\\\\"", Verdict::Loaded,
         "the diagnostics pages are read from C:\\Pages\\"},
        {kInstance, "\"CNMCMLFile\"=hex(2):41,00,5c,00,00,00", Verdict::Loaded,
         "the command pages and their images are read from A\\"},
        {kInstance, "\"CNMCMLFile\"=\"C:\\\\Pages\"", Verdict::Warning,
         "no trailing '\\': the driver appends file names directly"},
        {kInstance, "\"MCMLFilePath\"=\"\"", Verdict::Warning, "empty"},
        {kInstance, "\"DeviceInstanceID\"=\"x\"", Verdict::Ignored,
         "not a value the driver reads here; it reads GPNVConfig, MCMLFilePath and CNMCMLFile"},
        {"HKLM\\System\\CurrentControlSet\\PQXRTuner\\ROOT_MEDIA_0001", "\"GPNVConfig\"=\"0\"",
         Verdict::Ignored, "the driver reads only the instance key ROOT_MEDIA_0000 here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.value);
        // Each case is a file of one key and one value, so exactly one note must come back.
        std::vector<dmbt::SettingNote> notes = Review("[" + c.key + "]\n" + c.value + "\n");
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].verdict, c.verdict) << notes[0].why;
        EXPECT_NE(notes[0].why.find(c.why), std::string::npos) << notes[0].why;
    }
}

TEST_F(DriverSettingsTest, AValueTheFileLaterReplacesOrDeletesCountsForNothing) {
    std::vector<dmbt::SettingNote> notes = Review(std::string("[") + kSettings + "]\n" +
                                                  "\"USB_VID\"=dword:1111\n"      // line 3
                                                  "\"USB_VID\"=dword:2222\n"      // line 4
                                                  "\"USB_PID\"=dword:3333\n"      // line 5
                                                  "\"usb_pid\"=-\n"               // line 6
                                                  "\"USB_PID\"=dword:4444\n"      // line 7
                                                  "\"LANGUAGE\"=-\n"              // line 8
                                                  "[-HKLM\\SOFTWARE\\QXRSoft]\n"  // line 9
                                                  "[-HKLM\\SOFTWARE\\Nothing]\n");
    ASSERT_EQ(notes.size(), 8u);
    EXPECT_EQ(notes[0].why, "replaced at line 4");
    EXPECT_EQ(notes[1].why, "deleted at line 9");
    EXPECT_EQ(notes[2].why, "deleted at line 6");
    EXPECT_EQ(notes[3].verdict, Verdict::Deleted);
    EXPECT_EQ(notes[3].why, "");
    EXPECT_EQ(notes[4].why, "deleted at line 9");
    EXPECT_EQ(notes[5].verdict, Verdict::Deleted);
    EXPECT_EQ(notes[5].why, "there was no such value");
    EXPECT_EQ(notes[6].verdict, Verdict::Deleted);
    EXPECT_EQ(notes[6].name, "");
    EXPECT_EQ(notes[7].why, "there was no such key");
}

// Data is rewritten in normal .reg form: a dword padded to eight digits, text with its quotes and
// backslashes escaped again, hex cut after 16 bytes with the full count, and hex(b) typed as
// REG_QWORD.
TEST_F(DriverSettingsTest, DataShowsAsTheFileWouldWriteIt) {
    std::vector<dmbt::SettingNote> notes =
        Review(std::string("[") + kSettings + "]\n\"a\"=dword:1234\n\"b\"=\"C:\\\\x \\\"y\\\"\"\n" +
               "\"c\"=hex:" + Bytes(17) + "\n\"d\"=hex(b):01,00,00,00,00,00,00,00\n");
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].data, "dword:00001234");
    EXPECT_EQ(notes[0].type, "REG_DWORD");
    EXPECT_EQ(notes[1].data, "\"C:\\\\x \\\"y\\\"\"");
    EXPECT_EQ(notes[2].data, "hex:" + Bytes(16) + ",... (17 bytes)");
    EXPECT_EQ(notes[3].data, "hex(b):01,00,00,00,00,00,00,00");
    EXPECT_EQ(notes[3].type, "REG_QWORD");
}

TEST_F(DriverSettingsTest, TextReportCountsEachVerdictAndGivesOneLinePerValue) {
    std::vector<dmbt::SettingNote> notes =
        Review(std::string("[") + kSettings + "]\n\"USB_VID\"=dword:1234\n\"USB_PID\"=\"1\"\n" +
               "\"USB_VID2\"=dword:1\n\"X\"=-\n");
    // Four values give one verdict each: 1234 loaded, the text "1" warned about, USB_VID2 ignored
    // and the removal of X deleted. That makes one summary line plus four value lines.
    std::vector<std::string> lines = dmbt::RegistryLines("a.reg", notes);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "registry: a.reg: 1 loaded, 1 warning, 1 ignored, 1 deleted");
    // The key is shown in its \Registry\Machine form, not as the file spelled it.
    EXPECT_EQ(lines[1],
              "  line 3: loaded USB_VID = dword:00001234 in "
              "\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022: the "
              "firmware sent to a cold unit presents vendor ID 1234");
    // No notes still give a summary line, reading "no values".
    EXPECT_EQ(dmbt::RegistryLines("a.reg", {})[0], "registry: a.reg: no values");

    // The JSON form carries no summary line: the values array holds the four notes in the same
    // order.
    nlohmann::json json = dmbt::RegistryJson("a.reg", notes);
    EXPECT_EQ(json["file"], "a.reg");
    ASSERT_EQ(json["values"].size(), 4u);
    EXPECT_EQ(json["values"][1]["status"], "warning");
    EXPECT_EQ(json["values"][1]["type"], "REG_SZ");
    EXPECT_EQ(json["values"][1]["data"], "\"1\"");
    EXPECT_EQ(json["values"][3]["status"], "deleted");
}

}  // namespace
