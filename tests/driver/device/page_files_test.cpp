/*
 * Checks reading page files named relative to folders held in instance registry values.
 * ReadMcmlFile uses MCMLFilePath and ReadCommandFile uses CNMCMLFile; each answers a file's size
 * when given no buffer, or reads the bytes asked for into a buffer. LoadPageFile reads a whole
 * file into a NUL-terminated pool block. The fixture sets both folder values, writes three files
 * on a test drive and clears the log after the instance key is resolved, so each check sees only
 * its own messages. Failures answer size 0 with one of three logged messages.
 */
#include "driver/device/page_files.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "driver/device/instance_key.h"
#include "driver/support/driver_pool.h"
#include "host/kernel/pool.h"
#include "tests/driver/pbda/pbda_device_fixture.h"

namespace {

// The three messages a failed read logs, compared whole with the newline included.
const char kNotInRegistry[] = "MCMLFile not in Registry\n";
const char kEmptyString[] = "MCMLFile empty string in Registry\n";
const char kNotExisting[] = "MCMLFile not existing!\n";

using ReadFunction = NTSTATUS (*)(PKSDEVICE, PVOID, PULONG, PCWSTR);

class PageFilesTest : public PbdaDeviceTest {
  protected:
    PageFilesTest() {
        // Both folders end in a backslash, and the file name is appended after it; without it the
        // file is not found.
        SetInstanceValue("MCMLFilePath", "\\??\\C:\\PBDA\\Pages\\");
        SetInstanceValue("CNMCMLFile", "C:\\PBDA\\Commands\\");
        drive_.WriteUtf16("PBDA/Pages/DiagnosticsReady.mcml", u"<Mcml>ready</Mcml>");
        drive_.WriteUtf16("PBDA/Commands/Setup.mcml", u"<Mcml>setup</Mcml>");
        drive_.WriteUtf16("PBDA/Commands/Images/Logo.png", u"\uFEFFLOGO");
        // The first read of a device resolves its instance key (and logs it).
        ResolveInstanceKeyName(device());
        ClearDebug();
    }

    // The outcome of a size query: the status, the size and the log.
    struct Outcome {
        NTSTATUS status;
        ULONG size;
        std::string log;
    };
    Outcome SizeOf(ReadFunction read, PCWSTR name) {
        ClearDebug();
        // 1234 marks an untouched size, so the 0 expected on every failure shows the read wrote
        // it; the null buffer asks for the size only.
        ULONG size = 1234;
        NTSTATUS status = read(device(), nullptr, &size, name);
        return {status, size, DebugText()};
    }

    // What LoadPageFile hands over; the block is freed.
    struct Loaded {
        NTSTATUS status;
        std::u16string text;
        ULONG bytes;
    };
    Loaded Load(PageFolder folder, PCWSTR name) {
        // Non-null and non-zero on entry, so a failed load must clear both itself for the checks
        // of empty text and 0 bytes to pass.
        PWSTR text = reinterpret_cast<PWSTR>(1);
        ULONG bytes = 99;
        NTSTATUS status = LoadPageFile(device(), folder, name, &text, &bytes);
        Loaded loaded{status, {}, bytes};
        if (text) {
            loaded.text = text;
            // Freed once its text is copied, so the verifier's leak check finds no block left.
            FreeNonPaged(text);
        }
        return loaded;
    }
};

TEST_F(PageFilesTest, EachFolderValueNamesItsFolder) {
    Outcome diagnostics = SizeOf(ReadMcmlFile, u"DiagnosticsReady.mcml");
    EXPECT_EQ(diagnostics.status, STATUS_SUCCESS);
    // 18 UTF-16 characters with no terminator counted; a successful query logs nothing.
    EXPECT_EQ(diagnostics.size, 36u);
    EXPECT_EQ(diagnostics.log, "");
    EXPECT_EQ(SizeOf(ReadCommandFile, u"Setup.mcml").size, 36u);
    EXPECT_EQ(SizeOf(ReadCommandFile, u"images\\logo.PNG").size, 10u) << "sub-folders and any case";
    // Each function looks only in its own folder: a file from the other folder is "not existing".
    EXPECT_EQ(SizeOf(ReadMcmlFile, u"Setup.mcml").log, kNotExisting);
    EXPECT_EQ(SizeOf(ReadCommandFile, u"DiagnosticsReady.mcml").log, kNotExisting);

    std::vector<char> buffer(40, '#');
    // Asking for 12 of 36 bytes reads exactly the six characters "<Mcml>". The size stays 12, and
    // the byte at index 12 keeps its filler.
    ULONG size = 12;
    ASSERT_EQ(ReadCommandFile(device(), buffer.data(), &size, u"Setup.mcml"), STATUS_SUCCESS);
    EXPECT_EQ(size, 12u);
    EXPECT_EQ(std::string(buffer.data(), 12), TempDrive::Utf16Bytes(u"<Mcml>"));
    EXPECT_EQ(buffer[12], '#') << "reads only the bytes asked for";
}

// Every failure answers size 0 and leaves no buffer behind: the test ends
// with the verifier's leak check.
TEST_F(PageFilesTest, NoFileMeansSizeZeroAndOneMessage) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char16_t* name;
        NTSTATUS status;
        const char* log;
    };
    // Only a missing file and a bad path fail outright. An empty or null name, an empty or absent
    // folder value, or a missing key all succeed with size 0 and the "empty string" message. The
    // long folder is 248 characters, and 269 with the file name, which is past 260.
    const Case cases[] = {
        {"missing file", [] {}, u"Missing.mcml", STATUS_OBJECT_NAME_NOT_FOUND, kNotExisting},
        {"empty file name", [] {}, u"", STATUS_SUCCESS, kEmptyString},
        {"no file name", [] {}, nullptr, STATUS_SUCCESS, kEmptyString},
        {"empty folder", [this] { SetInstanceValue("MCMLFilePath", ""); }, u"DiagnosticsReady.mcml",
         STATUS_SUCCESS, kEmptyString},
        {"no folder value", [this] { registry().DeleteValue(kInstanceKey, "MCMLFilePath"); },
         u"DiagnosticsReady.mcml", STATUS_SUCCESS, kEmptyString},
        {"no instance key", [this] { registry().DeleteKey(kInstanceKey); },
         u"DiagnosticsReady.mcml", STATUS_SUCCESS, kEmptyString},
        {"folder without its backslash",
         [this] { SetInstanceValue("MCMLFilePath", "\\??\\C:\\PBDA\\Pages"); },
         u"DiagnosticsReady.mcml", STATUS_OBJECT_NAME_NOT_FOUND, kNotExisting},
        {"folder value that is no text",
         [this] {
             // 16 binary bytes are not a string: they give STATUS_BUFFER_TOO_SMALL and the "not in
             // Registry" message.
             registry().SetBinary(kInstanceKey, "MCMLFilePath", std::vector<uint8_t>(16, 0x41));
         },
         u"DiagnosticsReady.mcml", STATUS_BUFFER_TOO_SMALL, kNotInRegistry},
        {"path longer than 260 characters",
         [this] { SetInstanceValue("MCMLFilePath", "\\??\\C:\\" + std::string(240, 'p') + "\\"); },
         u"DiagnosticsReady.mcml", STATUS_OBJECT_NAME_INVALID, kNotExisting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        Outcome outcome = SizeOf(ReadMcmlFile, c.name);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.size, 0u);
        EXPECT_EQ(outcome.log, c.log);
        // The same case with an 8-byte buffer gives the same status and also answers size 0.
        std::vector<char> buffer(8);
        ULONG size = 8;
        EXPECT_EQ(ReadMcmlFile(device(), buffer.data(), &size, c.name), c.status);
        EXPECT_EQ(size, 0u);
        SetInstanceValue("MCMLFilePath", "\\??\\C:\\PBDA\\Pages\\");
    }
    ULONG size = 1;
    EXPECT_EQ(ReadMcmlFile(nullptr, nullptr, &size, u"DiagnosticsReady.mcml"),
              STATUS_INVALID_PARAMETER);
}

TEST_F(PageFilesTest, APageLoadsWholeAndTerminated) {
    Loaded loaded = Load(McmlPageFolder, u"DiagnosticsReady.mcml");
    EXPECT_EQ(loaded.status, STATUS_SUCCESS);
    // The whole file comes back as text ending in a NUL; bytes is the file's 36 bytes, without the
    // terminator.
    EXPECT_EQ(loaded.text, u"<Mcml>ready</Mcml>");
    EXPECT_EQ(loaded.bytes, 36u);
}

TEST_F(PageFilesTest, AnOddSizedPageEndsInANulCharacter) {
    // Five bytes are two characters and half of a third; the load still puts a NUL at text[3],
    // while bytes reports the file's 5.
    drive_.Write("PBDA/Pages/Odd.mcml", std::string("A\0B\0C", 5));
    PWSTR text = nullptr;
    ULONG bytes = 0;
    ASSERT_EQ(LoadPageFile(device(), McmlPageFolder, u"Odd.mcml", &text, &bytes), STATUS_SUCCESS);
    EXPECT_EQ(bytes, 5u);
    EXPECT_EQ(std::u16string(text), u"ABC") << "the odd byte is the low half of a character";
    EXPECT_EQ(text[3], 0);
    FreeNonPaged(text);
}

// The file changes between the size query and the read: the reader gets
// what was there at the read, and never pool left-overs.
TEST_F(PageFilesTest, APageThatChangedAfterItsSizeQueryIsReadAsItIsThen) {
    // 23 characters, 46 bytes: the size the query finds before the file changes.
    const std::u16string original = u"<Mcml>0123456789</Mcml>";
    struct Case {
        const char* what;
        std::u16string now;
        std::u16string read;
    };
    const Case cases[] = {
        {"shrank", u"<Mcml/>", u"<Mcml/>"},
        {"grew", original + u"<!-- more -->", original},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        drive_.WriteUtf16("PBDA/Pages/Changing.mcml", original);
        // The second read of the folder value comes between the size query
        // and the read of the file.
        int queries = 0;
        registry().SetCallObserver([&](const char* function) {
            if (std::string(function) == "RtlQueryRegistryValues" && ++queries == 2)
                drive_.WriteUtf16("PBDA/Pages/Changing.mcml", c.now);
        });
        PWSTR text = nullptr;
        ULONG bytes = 0;
        NTSTATUS status = LoadPageFile(device(), McmlPageFolder, u"Changing.mcml", &text, &bytes);
        registry().SetCallObserver(nullptr);
        ASSERT_EQ(status, STATUS_SUCCESS);
        // A shrunk file reads as its new text, 14 bytes; a grown one is read only as far as the 46
        // bytes first queried.
        EXPECT_EQ(std::u16string(text), c.read);
        EXPECT_EQ(bytes, c.read.size() * 2);
        // The whole block past the bytes read is zero.
        size_t capacity_chars = original.size() + 1;
        // The block holds the queried 23 characters plus a terminator, 24 in all; after the 7
        // characters of "<Mcml/>", all 17 that remain are zero.
        for (size_t i = c.read.size(); i < capacity_chars; ++i) EXPECT_EQ(text[i], 0) << i;
        FreeNonPaged(text);
    }
}

TEST_F(PageFilesTest, NoTextIsHandedOverForAnEmptyMissingOrOversizedFile) {
    drive_.Write("PBDA/Pages/Empty.mcml", "");
    // Two bytes past the limit is refused, while Largest, at exactly the limit, loads.
    drive_.Write("PBDA/Pages/Large.mcml", std::string(kMaxPageFileBytes + 2, 'x'));
    drive_.Write("PBDA/Pages/Huge.mcml", "");
    // 4 GiB and 10 bytes: a 32-bit size would read it as a 10-byte file.
    std::filesystem::resize_file(drive_.root() + "/PBDA/Pages/Huge.mcml", (1ull << 32) + 10);
    drive_.Write("PBDA/Pages/Largest.mcml", std::string(kMaxPageFileBytes, 'y'));
    struct Case {
        const char16_t* name;
        NTSTATUS status;
    };
    const Case cases[] = {
        {u"Empty.mcml", STATUS_END_OF_FILE},
        {u"Missing.mcml", STATUS_OBJECT_NAME_NOT_FOUND},
        {u"Large.mcml", STATUS_INSUFFICIENT_RESOURCES},
        {u"Huge.mcml", STATUS_INSUFFICIENT_RESOURCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        Loaded loaded = Load(McmlPageFolder, c.name);
        EXPECT_EQ(loaded.status, c.status);
        EXPECT_TRUE(loaded.text.empty());
        EXPECT_EQ(loaded.bytes, 0u);
    }
    Loaded largest = Load(McmlPageFolder, u"Largest.mcml");
    EXPECT_EQ(largest.status, STATUS_SUCCESS);
    EXPECT_EQ(largest.bytes, kMaxPageFileBytes);
    // The size query caps the 4 GiB file at 0xFFFFFFFF, the largest ULONG, rather than the 10 a
    // 32-bit size would give.
    EXPECT_EQ(SizeOf(ReadMcmlFile, u"Huge.mcml").size, 0xFFFFFFFFu);
}

TEST_F(PageFilesTest, AFailedAllocationLoadsNothing) {
    // With allocations under this tag failing, the load reports STATUS_INSUFFICIENT_RESOURCES and
    // hands over no text.
    host().pool().FailAllocationsWithTag(host::MakeTag("XTKP"));
    Loaded loaded = Load(McmlPageFolder, u"DiagnosticsReady.mcml");
    host().pool().ClearFaults();
    EXPECT_EQ(loaded.status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_TRUE(loaded.text.empty());
}

}  // namespace
