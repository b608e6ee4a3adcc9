/*
 * Exercises the table of thirty GPNV name/value pairs: the build gives each entry a name and a
 * value in pool blocks of their own tagged XTKP, in a fixed order. The fixture builds the table on
 * construction and frees it in TearDown; tests that rebuild free it first, and FreeGPNVTable
 * leaves the entries null. A build that runs out of pool is checked to leave no block and no
 * pointer behind. ApplyGPNVConfig reads the instance key's GPNVConfig value and, on exactly "0" or
 * a failed read, renames entries 21 and 22 from System to UnUsed. ReplaceGPNVValue swaps in a
 * caller's block.
 */
#include "driver/pbda/gpnv/gpnv_table.h"

#include <optional>
#include <string>
#include <vector>

#include "host/kernel/pool.h"
#include "tests/driver/pbda/pbda_device_fixture.h"

namespace {

// Prefixes of entries 15 to 20 and of 24 to 29.
const std::string kVariable = "PBDA:/microsoft.com/NV/Variable/";
const std::string kResource = "PBDA://98CE9729-3A3C-41bd-AAE9-22AC9C237298/microsoft.com/Resource/";

class GPNVTableTest : public PbdaDeviceTest {
  protected:
    // Built in the constructor so a test sees the table and its 60 blocks from the start.
    GPNVTableTest() { EXPECT_EQ(BuildGPNVTable(table_), STATUS_SUCCESS); }
    void TearDown() override {
        FreeGPNVTable(table_);
        PbdaDeviceTest::TearDown();
    }

    std::string Name(ULONG index) { return Utf8(table_[index].Name); }
    std::string Value(ULONG index) { return Utf8(table_[index].Value); }

    GPNVEntry table_[kGPNVEntryCount] = {};
};

TEST_F(GPNVTableTest, TheTableStartsWithItsThirtyEntriesInOrder) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"PBDA:/NV/Variable/Connector Id", ""},
        {"PBDA:/NV/Variable/Device Id", "D1AC3899-802C-4b13-9870-56B2F2CCB3A2"},
        {"PBDA:/NV/Variable/Tuner Id", "98CE9729-3A3C-41bd-AAE9-22AC9C237298"},
        {"PBDA:/NV/Variable/Supported Languages", "ENG-US,JPN-JP,DEU-DE,FRE-FR"},
        {"PBDA:/NV/Variable/Firmware Version", ""},
        {"PBDA:/NV/Variable/MSD Type", ""},
        {"PBDA:/NV/Variable/MSD Version", "0.99.01"},
        {"PBDA:/NV/Variable/Manufacturer", ""},
        {"PBDA:/NV/Variable/Model Name", "DU RADEDOD DMB-TH"},
        {"PBDA:/NV/Variable/Model Number", ""},
        {"PBDA:/NV/Variable/Serial Number", "1.0.0.4"},
        {"PBDA:/NV/Variable/Tuner Types", "216C62DF-6D7F-4E9A-8571-05F14EDB766A"},
        {"PBDA:/NV/Variable/Configured Tuner Types", ""},
        {"PBDA:/NV/Variable/PBDA Version", ""},
        {"PBDA:/NV/Variable/Postal Code", "47891"},
        {kVariable + "Windows Version", "NOTHING"},
        {kVariable + "MCE/MCML Version", "NOTHING"},
        {kVariable + "MCE/TuningSpaces/Assets/BrandingLogo.png", "NOTHING"},
        {kVariable + "MCE/Extended GuideTypes", "NOTHING"},
        {kVariable + "MCE/Closed Captioning Format UUID", "NOTHING"},
        {kVariable + "MCE/Source Types",
         "<SourceTypes><SourceType TuningSpaceUniqueName=\"DVB-T\"><HeadendType id=\"DVBt\" "
         "name=\"Digital Antenna (DMB-TH)\" /><NetworkType "
         "id=\"216C62DF-6D7F-4E9A-8571-05F14EDB766A\" name=\"DVB-T\" /><VideoSource "
         "id=\"21d902d3-3912-4fe1-a0c9-2fece42efa51\" name=\"PBDA-BDA Antenna DMB-TH\" "
         "/></SourceType></SourceTypes>"},
        {"PBDA:/NV/Method/System Setup", ""},
        {"PBDA:/NV/Method/System Diagnostics", ""},
        {"PBDA:/NV/Variable/RESERVED_DYNAMIC", "0"},
        {kResource + "testpage.html",
         "<html> <body>Default MMI message from the PBDA-DU RADedod<br> <button "
         "defaultFocus=\"true\" href=\"MoreInfo.html\">More Info</button> <button "
         "href=\"\">Close</button> </body> </html>"},
        {kResource + "moreinfo.html",
         "<html> <body>Start Up and Unicode Text button will only work if the actually html "
         "files existed inside the PBDDA-KS device.<br> <BUTTON href=\"startup.html\" "
         "onclick=\"window.navigate(event.srcElement.href)\">Start Up</BUTTON> <BUTTON "
         "href=\"UnicodeText.html\" onclick=\"window.navigate(event.srcElement.href)\">Unicode "
         "Text</BUTTON> <BUTTON href=\"\">Close</BUTTON> </body> </html>"},
        {kResource + "Setup.mcml",
         "<Mcml xmlns=\"http://schemas.microsoft.com/2008/mcml\"><UI "
         "Name=\"ColorFill\"><Rules><Rule><Actions><Navigate "
         "Source=\"PBDA://98CE9729-3A3C-41bd-AAE9-22AC9C237298/"
         "GPNVSCMD.do?cmd=LFILE;filename=Setup.mcml\" /></Actions></Rule></Rules></UI></Mcml>"},
        {kResource + "Diagnostics.mcml", ""},
        {kResource + "DiagnosticsReady.mcml", ""},
        {kResource + "testpage.mcml", ""},
    };
    // Keeps the expected list and kGPNVEntryCount, 30, in step before indexing both.
    ASSERT_EQ(expected.size(), kGPNVEntryCount);
    for (ULONG i = 0; i < kGPNVEntryCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Name(i), expected[i].first);
        // Indices 27 to 29 are the long MCML pages, whose text the next test checks; here only
        // their names are compared.
        if (i < 27) {
            EXPECT_EQ(Value(i), expected[i].second);
        }
    }
    // Length checks for Source Types, testpage.html, moreinfo.html and Setup.mcml, indices 20, 24,
    // 25 and 26.
    EXPECT_EQ(Value(20).size(), 297u);
    EXPECT_EQ(Value(24).size(), 176u);
    EXPECT_EQ(Value(25).size(), 372u);
    EXPECT_EQ(Value(26).size(), 240u);
}

TEST_F(GPNVTableTest, TheLongPagesShareOneTemplate) {
    const std::string diagnostics = Value(27), ready = Value(28), test = Value(29);
    EXPECT_EQ(diagnostics.size(), 4530u);
    EXPECT_EQ(ready.size(), 4611u);
    EXPECT_EQ(test.size(), 4528u);
    for (const std::string& page : {diagnostics, ready, test}) {
        EXPECT_EQ(page.find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(page.find(" />"), std::string::npos) << "empty elements end without a blank";
        // rfind starting at position 0 can match only at offset 0, so this is a starts-with check.
        EXPECT_EQ(page.rfind("<Mcml xmlns=\"http://schemas.microsoft.com/2006/mcml\"", 0), 0u);
        EXPECT_NE(page.find("<UI Name=\"FirstRunPage\">"), std::string::npos);
        EXPECT_NE(page.find("<UI Name=\"SimpleButton\">"), std::string::npos);
    }
    const std::string finish = "<me:SimpleButton Command=\"[Finish]\" Margins=\"100, 0, 0, 0\"/>";
    const std::string cancel = "<me:SimpleButton Command=\"[Cancel]\" Margins=\"0, 0, 0, 0\"/>";
    EXPECT_NE(diagnostics.find("Welcome to VurEv for PBDA-KS Diagnostics Page!!"),
              std::string::npos);
    EXPECT_NE(diagnostics.find("You will go back to the Tv Signal menu (no close MMI)"),
              std::string::npos);
    EXPECT_NE(diagnostics.find(finish), std::string::npos);
    // Diagnostics offers Finish alone; its Cancel button is absent.
    EXPECT_EQ(diagnostics.find(cancel), std::string::npos);
    // find gives npos, the largest size_t, when Cancel is absent, so a missing Cancel fails as
    // well as a misplaced one.
    EXPECT_LT(ready.find(cancel), ready.find(finish)) << "Cancel, then Finish";
    EXPECT_NE(test.find("Welcome to VurEv for PBDA-KS Testpage at Live TV!!"), std::string::npos);
    EXPECT_NE(test.find("You will go back to the Tv channel(no close MMI)"), std::string::npos);
}

TEST_F(GPNVTableTest, EveryStringIsAPoolBlockOfItsOwn) {
    const size_t blocks = host().pool().OutstandingBlocks();
    // One block for each name and each value: 2 x 30 = 60, and every outstanding byte carries the
    // XTKP tag.
    EXPECT_EQ(blocks, 2 * kGPNVEntryCount);
    EXPECT_EQ(host().pool().OutstandingBytes(host::MakeTag("XTKP")),
              host().pool().OutstandingBytes());
    FreeGPNVTable(table_);
    EXPECT_EQ(host().pool().OutstandingBlocks(), 0u);
    // The free nulls the pointers, which lets TearDown free the same table again.
    EXPECT_EQ(table_[0].Name, nullptr);
}

TEST_F(GPNVTableTest, ABuildThatRunsOutOfPoolLeavesNothing) {
    // Freed first so the blocks counted after each failed build belong to that build alone.
    FreeGPNVTable(table_);
    // Failing allocation 1, 2, 31 and 60 of a 60-block build covers the first, an early, a middle
    // and the last allocation.
    for (uint64_t n : {1u, 2u, 31u, 60u}) {
        SCOPED_TRACE(n);
        host().pool().FailNthAllocation(n);
        EXPECT_EQ(BuildGPNVTable(table_), STATUS_INSUFFICIENT_RESOURCES);
        // Faults are cleared before counting so later allocations, including the next build,
        // proceed.
        host().pool().ClearFaults();
        EXPECT_EQ(host().pool().OutstandingBlocks(), 0u);
        for (const GPNVEntry& entry : table_) {
            EXPECT_EQ(entry.Name, nullptr);
            EXPECT_EQ(entry.Value, nullptr);
        }
    }
}

TEST_F(GPNVTableTest, OnlyTheExactTextZeroOrAFailedReadRetiresTheMethods) {
    struct Case {
        const char* what;
        std::optional<std::string> config;  // nullopt: no value
        bool key;
        bool retired;
    };
    // Only the exact text "0" retires the methods: "00", "0x" and the empty string do not, and
    // neither a missing value nor a missing key does.
    const Case cases[] = {
        {"0", "0", true, true},
        {"1", "1", true, false},
        {"00", "00", true, false},
        {"0x", "0x", true, false},
        {"empty", "", true, false},
        {"absent", std::nullopt, true, false},
        {"no key", std::nullopt, false, false},
    };
    // Each case starts from a deleted instance key and a freshly built table, so a rename left by
    // the previous case cannot carry over.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry().DeleteKey(kInstanceKey);
        if (c.key) registry().CreateKey(kInstanceKey);
        if (c.config) SetInstanceValue("GPNVConfig", *c.config);
        FreeGPNVTable(table_);
        ASSERT_EQ(BuildGPNVTable(table_), STATUS_SUCCESS);
        ApplyGPNVConfig(table_, device());
        // Retiring renames entries 21 and 22 from System to UnUsed and leaves both values empty.
        EXPECT_EQ(Name(21),
                  c.retired ? "PBDA:/NV/Method/UnUsed Setup" : "PBDA:/NV/Method/System Setup");
        EXPECT_EQ(Name(22), c.retired ? "PBDA:/NV/Method/UnUsed Diagnostics"
                                      : "PBDA:/NV/Method/System Diagnostics");
        EXPECT_EQ(Value(21), "");
        EXPECT_EQ(Value(22), "");
    }
}

// A read that fails hands over no string, and none is freed after it.
TEST_F(GPNVTableTest, AFailedConfigReadRetiresTheMethodsAndFreesNothing) {
    // A stored "1" would keep the methods on a good read, so the renames below come from the
    // failed reads alone.
    SetInstanceValue("GPNVConfig", "1");
    KSDEVICE orphan{};
    ApplyGPNVConfig(table_, &orphan);  // a device without context cannot be read
    EXPECT_EQ(Name(21), "PBDA:/NV/Method/UnUsed Setup");

    FreeGPNVTable(table_);
    ASSERT_EQ(BuildGPNVTable(table_), STATUS_SUCCESS);
    // With every XTKP allocation failing, the read fails even though GPNVConfig holds "1".
    host().pool().FailAllocationsWithTag(host::MakeTag("XTKP"));
    ApplyGPNVConfig(table_, device());  // no memory for the key path
    // Cleared before the check so TearDown's free and later builds are not failed.
    host().pool().ClearFaults();
    EXPECT_EQ(Name(22), "PBDA:/NV/Method/UnUsed Diagnostics");
}

TEST_F(GPNVTableTest, ReplacingAValueFreesTheOldOne) {
    const size_t blocks = host().pool().OutstandingBlocks();
    // 8 bytes hold four UTF-16 units; the copy writes "1234" and index 3 is then overwritten by
    // the terminator, giving "123".
    auto* value = static_cast<PWSTR>(ExAllocatePoolWithTag(NonPagedPool, 8, host::MakeTag("XTKP")));
    std::u16string text = u"1234";
    std::copy(text.begin(), text.end(), value);
    value[3] = 0;
    // Entry 14 is the Postal Code; the block count stays equal because the old value's block is
    // freed as the new one joins the table.
    ReplaceGPNVValue(table_, 14, value);
    EXPECT_EQ(Value(14), "123");
    EXPECT_EQ(host().pool().OutstandingBlocks(), blocks);
}

}  // namespace
