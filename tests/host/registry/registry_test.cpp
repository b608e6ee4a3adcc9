/*
 * These tests seed the host's emulated registry through host::Registry setters and read it back
 * through the kernel calls a driver makes: ZwOpenKey, ZwQueryValueKey, RtlQueryRegistryValues and
 * IoOpenDeviceRegistryKey. The fixture's Open and Query build the UNICODE_STRING and
 * OBJECT_ATTRIBUTES as a driver would, and Ulong reads 32-bit fields out of the returned buffers.
 * Together they check case-insensitive lookup that keeps the stored spelling, the buffer-size
 * rules of each information class, reports of unclosed handles and of calls made at raised IRQL,
 * device and driver key paths, and the parsing of .reg text and files.
 */
#include "tests/support/scratch_dir.h"
#include "host/registry/registry.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/io/io_manager.h"
#include "host/kernel/pool.h"
#include "platform/kernel.h"
#include "tests/host/kernel_test.h"

namespace {

// This is the settings key most tests write to. It mixes cases and contains an ampersand.
const char kSettingsKey[] = "\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022";

class RegistryTest : public KernelTest {
  protected:
    host::Registry& registry() { return host().registry(); }

    // Opens a key the way a driver does; the caller closes the handle.
    NTSTATUS Open(const std::u16string& path, HANDLE* handle, HANDLE root = nullptr) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path.c_str());
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, root, nullptr);
        return ZwOpenKey(handle, KEY_READ, &attributes);
    }

    // The whole vector is passed as the buffer. result_length receives the size needed, whether or
    // not the data fit.
    NTSTATUS Query(HANDLE key, const std::u16string& value, KEY_VALUE_INFORMATION_CLASS kind,
                   std::vector<uint8_t>* buffer, ULONG* result_length) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, value.c_str());
        return ZwQueryValueKey(key, &name, kind, buffer->data(), static_cast<ULONG>(buffer->size()),
                               result_length);
    }

    // memcpy reads the 4 bytes at any offset without an unaligned or type-punned access.
    static ULONG Ulong(const std::vector<uint8_t>& buffer, size_t offset) {
        ULONG value;
        std::memcpy(&value, buffer.data() + offset, sizeof value);
        return value;
    }
};

TEST_F(RegistryTest, KeysAndValuesIgnoreCaseAndKeepIt) {
    registry().SetDword(kSettingsKey, "USB_VID", 0x12345);
    // The parent key came into being with the deep SetDword, and lookups ignore case and a
    // trailing backslash.
    EXPECT_TRUE(registry().KeyExists("\\registry\\machine\\software\\qxrsoft"));
    EXPECT_EQ(
        registry().GetDword(
            "\\REGISTRY\\Machine\\Software\\QXRSoft\\Moravelink\\KA7P310M&20091022\\", "usb_vid"),
        0x12345u);
    registry().SetDword(kSettingsKey, "usb_vid", 7);
    // Writing with different case overwrites the same value, which keeps its first spelling,
    // "USB_VID".
    EXPECT_EQ(registry().ValueNames(kSettingsKey), std::vector<std::string>{"USB_VID"});
    EXPECT_EQ(registry().SubKeys("\\Registry\\Machine\\SOFTWARE\\QXRSoft"),
              std::vector<std::string>{"Moravelink"});
    EXPECT_TRUE(registry().DeleteValue(kSettingsKey, "Usb_Vid"));
    // Deleting an ancestor removes the whole subtree below it.
    EXPECT_TRUE(registry().DeleteKey("\\Registry\\Machine\\software\\QXRSOFT"));
    EXPECT_FALSE(registry().KeyExists(kSettingsKey));
}

TEST_F(RegistryTest, OpeningAMissingKeyFailsAndHandlesMustBeClosed) {
    HANDLE key = nullptr;
    EXPECT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\Nothing", &key), STATUS_OBJECT_NAME_NOT_FOUND);
    registry().CreateKey(kSettingsKey);
    ASSERT_EQ(
        Open(u"\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022\\", &key),
        STATUS_SUCCESS);
    HANDLE child = nullptr;
    registry().CreateKey(std::string(kSettingsKey) + "\\Sub");
    // A relative name is resolved against the open root key and also ignores case.
    EXPECT_EQ(Open(u"sub", &child, key), STATUS_SUCCESS) << "relative to an open key";

    // Both handles are still open, so the report lists two. The first names the settings key.
    std::vector<std::string> report = registry().OutstandingReport();
    ASSERT_EQ(report.size(), 2u);
    EXPECT_NE(report[0].find("KA7P310M&20091022 not closed"), std::string::npos) << report[0];
    EXPECT_EQ(ZwClose(child), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);

    CollectViolations();
    // A second close of the same handle is refused and reported as a violation.
    EXPECT_EQ(ZwClose(key), STATUS_INVALID_HANDLE);
    ExpectOneViolation("registry: ZwClose with");
}

// The driver settings reader's buffer: a KEY_VALUE_PARTIAL_INFORMATION header
// of 12 bytes and room for 134 data bytes.
struct PartialCase {
    const char* name;
    size_t data_bytes;
    ULONG buffer;
    NTSTATUS status;
    bool header_filled;
};

TEST_F(RegistryTest, PartialInformationFollowsTheBufferSizeRules) {
    // The header takes 12 bytes. Case 1 needs 12 + 134 = 146 and fits exactly. Case 3 needs 147
    // and overflows with the header filled. Case 5 gives an 11-byte buffer that cannot hold the
    // header, so nothing is written.
    const PartialCase cases[] = {
        {"fits exactly", 134, 146, STATUS_SUCCESS, true},
        {"small value", 2, 146, STATUS_SUCCESS, true},
        {"one byte too long", 135, 146, STATUS_BUFFER_OVERFLOW, true},
        {"header only", 4, 12, STATUS_BUFFER_OVERFLOW, true},
        {"less than the header", 4, 11, STATUS_BUFFER_TOO_SMALL, false},
        {"empty value in a bare header", 0, 12, STATUS_SUCCESS, true},
    };
    HANDLE key;
    registry().CreateKey(kSettingsKey);
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022", &key),
              STATUS_SUCCESS);
    for (const PartialCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data(c.data_bytes);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
        registry().SetBinary(kSettingsKey, "Blob", data);
        // The 0xEE fill marks bytes the query leaves untouched.
        std::vector<uint8_t> buffer(c.buffer, 0xEE);
        ULONG result = 0;
        EXPECT_EQ(Query(key, u"BLOB", KeyValuePartialInformation, &buffer, &result), c.status);
        // Every case reports the size needed, even when the buffer is too small for the header.
        EXPECT_EQ(result, 12 + c.data_bytes) << "the size needed";
        if (c.header_filled) {
            EXPECT_EQ(Ulong(buffer, 4), static_cast<ULONG>(REG_BINARY));
            EXPECT_EQ(Ulong(buffer, 8), c.data_bytes);
        } else {
            EXPECT_EQ(buffer[0], 0xEE) << "nothing written";
        }
        if (c.status == STATUS_SUCCESS) {
            EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin() + 12));
        }
        // On overflow only the header is written, and no partial data is copied.
        if (c.status == STATUS_BUFFER_OVERFLOW && c.buffer > 12) {
            EXPECT_EQ(buffer[12], 0xEE) << "no data copied";
        }
    }
    std::vector<uint8_t> buffer(64);
    ULONG result;
    EXPECT_EQ(Query(key, u"Missing", KeyValuePartialInformation, &buffer, &result),
              STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);
}

TEST_F(RegistryTest, BasicAndFullInformationCarryTheStoredName) {
    registry().SetDword(kSettingsKey, "DriverMode", 0x0102);
    HANDLE key;
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022", &key),
              STATUS_SUCCESS);
    std::vector<uint8_t> buffer(128);
    ULONG result;
    ASSERT_EQ(Query(key, u"drivermode", KeyValueBasicInformation, &buffer, &result),
              STATUS_SUCCESS);
    // The basic header is 12 bytes, and "DriverMode" in UTF-16 is 20 bytes, so 32 bytes in all.
    // The name comes back in its stored spelling although it was queried in lower case.
    EXPECT_EQ(result, 12u + 20u);
    EXPECT_EQ(Ulong(buffer, 4), static_cast<ULONG>(REG_DWORD));
    EXPECT_EQ(Ulong(buffer, 8), 20u);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data() + 12), 10),
              u"DriverMode");

    ASSERT_EQ(Query(key, u"DRIVERMODE", KeyValueFullInformation, &buffer, &result), STATUS_SUCCESS);
    // The full layout puts the data offset at 8, the data length at 12 and the name length at 16.
    // The name starts at 20, so the data starts at 40 or later and the result ends 4 bytes after
    // it.
    ULONG offset = Ulong(buffer, 8);
    EXPECT_GE(offset, 20u + 20u);
    EXPECT_EQ(Ulong(buffer, 12), 4u);
    EXPECT_EQ(Ulong(buffer, 16), 20u);
    EXPECT_EQ(result, offset + 4);
    EXPECT_EQ(Ulong(buffer, offset), 0x0102u);
    ZwClose(key);
}

// ---------------------------------------------------------------- RtlQueryRegistryValues

TEST_F(RegistryTest, DirectQueriesStoreEachTypeAsThePlatformDoes) {
    registry().SetDword(kSettingsKey, "Number", 0xCAFE);
    registry().SetString(kSettingsKey, "Name", "Tuner");
    registry().SetString(kSettingsKey, "Folder", "C:\\Pages\\");
    registry().SetBinary(kSettingsKey, "Blob", {1, 2, 3, 4, 5, 6});

    ULONG number = 0;
    UNICODE_STRING allocated{};  // no buffer: the routine allocates one
    WCHAR fixed[32];
    UNICODE_STRING given{0, sizeof fixed, fixed};
    // For binary data the first LONG gives the buffer size. When it is negative, as in bare (-16),
    // only the data is copied. When it is positive, as in tagged (16), the length and type come
    // first.
    LONG bare[4] = {-static_cast<LONG>(sizeof bare)};
    LONG tagged[4] = {static_cast<LONG>(sizeof tagged)};
    RTL_QUERY_REGISTRY_TABLE table[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Number"), &number, REG_NONE,
         nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Name"), &allocated, REG_NONE,
         nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Folder"), &given, REG_NONE,
         nullptr, 0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Blob"), bare, REG_NONE, nullptr,
         0},
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Blob"), tagged, REG_NONE, nullptr,
         0},
        {},
    };
    std::u16string path = u"\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022";
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), table, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(number, 0xCAFEu);
    ASSERT_NE(allocated.Buffer, nullptr);
    EXPECT_EQ(std::u16string(allocated.Buffer, allocated.Length / 2), u"Tuner");
    // "Tuner" is 5 UTF-16 units: Length is 10 bytes and MaximumLength is 12, which includes the
    // NUL at Buffer[5].
    EXPECT_EQ(allocated.MaximumLength, 12) << "the text and its NUL";
    EXPECT_EQ(allocated.Buffer[5], 0);
    EXPECT_EQ(std::u16string(given.Buffer, given.Length / 2), u"C:\\Pages\\");
    // A caller's buffer is filled in place, and its MaximumLength stays the caller's 64 bytes.
    EXPECT_EQ(given.MaximumLength, sizeof fixed);
    EXPECT_EQ(std::memcmp(bare, "\x01\x02\x03\x04\x05\x06", 6), 0) << "data only";
    EXPECT_EQ(tagged[0], 6);
    EXPECT_EQ(tagged[1], REG_BINARY);
    EXPECT_EQ(std::memcmp(&tagged[2], "\x01\x02\x03\x04\x05\x06", 6), 0);
    // The only pool block left is the text allocated for Name. RtlFreeUnicodeString frees it and
    // zeroes the string.
    EXPECT_EQ(host().pool().OutstandingBlocks(), 1u) << "the allocated text is the caller's";
    RtlFreeUnicodeString(&allocated);
    EXPECT_EQ(allocated.Buffer, nullptr);
    EXPECT_EQ(allocated.Length, 0);
}

TEST_F(RegistryTest, MissingValuesTakeTheDefaultOrFailWhenRequired) {
    registry().CreateKey(kSettingsKey);
    std::u16string path = u"\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022";
    UNICODE_STRING text{};
    RTL_QUERY_REGISTRY_TABLE with_default[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"GPNVConfig"), &text, REG_SZ,
         const_cast<char16_t*>(u""), 0},
        {},
    };
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, path.c_str(),
                                     with_default, nullptr, nullptr),
              STATUS_SUCCESS);
    // A missing value with a REG_SZ default of an empty text still allocates 2 bytes, enough for
    // the NUL.
    ASSERT_NE(text.Buffer, nullptr) << "an empty default still allocates its NUL";
    EXPECT_EQ(text.Length, 0);
    EXPECT_EQ(text.MaximumLength, 2);
    RtlFreeUnicodeString(&text);

    ULONG number = 77;
    RTL_QUERY_REGISTRY_TABLE skipped[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Absent"), &number, REG_NONE,
         nullptr, 0},
        {},
    };
    EXPECT_EQ(
        RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), skipped, nullptr, nullptr),
        STATUS_SUCCESS);
    // With REG_NONE as the default type, a missing value leaves the target as it was.
    EXPECT_EQ(number, 77u) << "no default: left alone";

    // The same missing value fails the whole query once the entry is marked required.
    skipped[0].Flags |= RTL_QUERY_REGISTRY_REQUIRED;
    EXPECT_EQ(
        RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), skipped, nullptr, nullptr),
        STATUS_OBJECT_NAME_NOT_FOUND);

    EXPECT_EQ(
        RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, u"\\Registry\\Machine\\SOFTWARE\\Nothing",
                               with_default, nullptr, nullptr),
        STATUS_OBJECT_NAME_NOT_FOUND)
        << "a missing key fails the query";
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL,
                                     u"\\Registry\\Machine\\SOFTWARE\\Nothing", with_default,
                                     nullptr, nullptr),
              STATUS_SUCCESS)
        << "an optional key may be missing";
    // text was freed and zeroed earlier, so a null Buffer here shows the default was not applied.
    EXPECT_EQ(text.Buffer, nullptr) << "a missing key reads nothing, not even the default";
    EXPECT_EQ(text.Length, 0);
}

TEST_F(RegistryTest, ATextTooLongForTheGivenBufferFails) {
    registry().SetString(kSettingsKey, "Folder", "0123456789");
    WCHAR small[4];
    UNICODE_STRING text{0, sizeof small, small};
    RTL_QUERY_REGISTRY_TABLE table[] = {
        {nullptr, RTL_QUERY_REGISTRY_DIRECT, const_cast<PWSTR>(u"Folder"), &text, REG_NONE, nullptr,
         0},
        {},
    };
    std::u16string path = u"\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022";
    // Ten characters plus the NUL need 22 bytes, and the given buffer holds only 8.
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, path.c_str(), table, nullptr, nullptr),
              STATUS_BUFFER_TOO_SMALL);
}

// For each call this records the value name, its type, its length, the first data byte, and
// whether an entry context was passed. For "B" = "x" that gives type 1, length 4 (x and its NUL in
// UTF-16) and first byte 120.
NTSTATUS CollectValue(PWSTR name, ULONG type, PVOID data, ULONG length, PVOID context,
                      PVOID entry_context) {
    auto* seen = static_cast<std::vector<std::string>*>(context);
    seen->push_back(std::string(name, name + std::char_traits<char16_t>::length(name)) + " " +
                    std::to_string(type) + " " + std::to_string(length) + " " +
                    std::to_string(*static_cast<uint8_t*>(data)) + " " +
                    (entry_context == nullptr ? "-" : "ctx"));
    return STATUS_SUCCESS;
}

TEST_F(RegistryTest, QueryRoutinesSeeEachValueAndAHandleCanBeTheBase) {
    registry().SetDword(kSettingsKey, "A", 1);
    registry().SetString(kSettingsKey, "B", "x");
    HANDLE key;
    ASSERT_EQ(Open(u"\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022", &key),
              STATUS_SUCCESS);
    std::vector<std::string> seen;
    int marker;
    // The first entry names B and passes an entry context. The second has no name, so it is called
    // for every value in stored order with no entry context.
    RTL_QUERY_REGISTRY_TABLE table[] = {
        {CollectValue, 0, const_cast<PWSTR>(u"B"), &marker, REG_NONE, nullptr, 0},
        {CollectValue, 0, nullptr, nullptr, REG_NONE, nullptr, 0},
        {},
    };
    // With RTL_REGISTRY_HANDLE, the path argument carries the open key handle instead of a name.
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, &seen,
                                     nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(seen, (std::vector<std::string>{"B 1 4 120 ctx", "A 4 4 1 -", "B 1 4 120 -"}));
    ZwClose(key);
}

// ---------------------------------------------------------------- device keys

TEST_F(RegistryTest, DeviceKeysFollowTheInstancePath) {
    PDRIVER_OBJECT bus = host::CreateDriverObject("\\Driver\\bus");
    PDEVICE_OBJECT pdo = host::CreateDeviceObject(bus, 1, 0);
    PDEVICE_OBJECT other = host::CreateDeviceObject(bus, 1, 0);
    PDEVICE_OBJECT fdo = host::CreateDeviceObject(bus, 2, 0);
    host::AttachDeviceObject(fdo, pdo);
    // Only the PDOs get instance paths. The FDO attached above reaches its key through its PDO.
    host::SetInstancePath(pdo, "USB\\VID_5D2E&PID_0B41\\5&1a2b3c4d&0&1");
    host::SetInstancePath(other, "USB\\VID_5D2E&PID_0B41\\5&1a2b3c4d&0&2");

    HANDLE device_key;
    ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &device_key),
              STATUS_SUCCESS);
    // The device key is the instance path under Enum, followed by Device Parameters.
    EXPECT_EQ(registry().HandlePath(device_key),
              "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_5D2E&PID_0B41\\"
              "5&1a2b3c4d&0&1\\Device Parameters");
    HANDLE driver_key, again, second;
    ASSERT_EQ(IoOpenDeviceRegistryKey(fdo, PLUGPLAY_REGKEY_DRIVER, 0x2001F, &driver_key),
              STATUS_SUCCESS)
        << "the function device object finds its PDO";
    ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &again),
              STATUS_SUCCESS);
    ASSERT_EQ(IoOpenDeviceRegistryKey(other, PLUGPLAY_REGKEY_DRIVER, KEY_READ, &second),
              STATUS_SUCCESS);
    const std::string kClass =
        "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\Class\\"
        "{4d36e96c-e325-11ce-bfc1-08002be10318}\\";
    EXPECT_EQ(registry().HandlePath(driver_key), kClass + "0000");
    EXPECT_EQ(registry().HandlePath(again), kClass + "0000");
    // Each device keeps its own driver subkey: pdo gets 0000 both times and other gets 0001.
    EXPECT_EQ(registry().HandlePath(second), kClass + "0001");
    for (HANDLE handle : {device_key, driver_key, again, second}) ZwClose(handle);

    CollectViolations();
    PDEVICE_OBJECT loose = host::CreateDeviceObject(bus, 1, 0);
    HANDLE none;
    // A device with no instance path has no key to open, and the call is reported.
    EXPECT_EQ(IoOpenDeviceRegistryKey(loose, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &none),
              STATUS_INVALID_DEVICE_REQUEST);
    ExpectOneViolation("no instance path");
    host::DeleteDriverObject(bus);
}

TEST_F(RegistryTest, RegistryCallsAbovePassiveLevelAreReported) {
    CollectViolations();
    registry().CreateKey(kSettingsKey);
    HANDLE key;
    {
        host::IrqlScope dispatch;
        Open(u"\\Registry\\Machine\\SOFTWARE\\QXRSoft", &key);
    }
    // The scope's default level is reported as IRQL 2. The key is closed after the scope ends.
    ExpectOneViolation("IRQL: ZwOpenKey at IRQL 2");
    ZwClose(key);
}

TEST_F(RegistryTest, InitUnicodeStringCountsBytesWithoutTheNul) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, u"USB_PID");
    // "USB_PID" has 7 characters: Length is 14 bytes and MaximumLength is 16, which includes the
    // NUL.
    EXPECT_EQ(text.Length, 14);
    EXPECT_EQ(text.MaximumLength, 16);
    RtlInitUnicodeString(&text, nullptr);
    EXPECT_EQ(text.Length, 0);
    EXPECT_EQ(text.Buffer, nullptr);
}

// ---------------------------------------------------------------- .reg files

TEST_F(RegistryTest, RegTextLoadsEveryValueKind) {
    // This covers backslash and quote escapes, @ for the default value, the typed hex forms, a
    // value deleted after being set in the same file, and a value continued over three lines by
    // trailing backslashes.
    registry().LoadRegText(R"(Windows Registry Editor Version 5.00

; driver settings
[HKEY_LOCAL_MACHINE\SOFTWARE\QXRSoft\Moravelink\KA7P310M&20091022]
"USB_VID"=dword:00005d2e
"Folder"="C:\\Pages\\ \"quoted\""
@="default"
"Blob"=hex:01,02,ff
"Expand"=hex(2):25,00,41,00,25,00,00,00
"Multi"=hex(7):61,00,00,00,62,00,00,00,00,00
"Big"=hex(b):08,07,06,05,04,03,02,01
"Long"=hex:00,01,02,03,\
  04,05,\
  06
[HKLM\SYSTEM\Other]
"Gone"="soon"
"Gone"=-
)");
    const std::string key = kSettingsKey;
    EXPECT_EQ(registry().GetDword(key, "USB_VID"), 0x5D2Eu);
    EXPECT_EQ(registry().GetString(key, "Folder"), "C:\\Pages\\ \"quoted\"");
    EXPECT_EQ(registry().GetString(key, ""), "default");
    EXPECT_EQ(registry().GetValue(key, "Blob")->data, (std::vector<uint8_t>{1, 2, 0xFF}));
    EXPECT_EQ(registry().GetValue(key, "Expand")->type, static_cast<ULONG>(REG_EXPAND_SZ));
    EXPECT_EQ(registry().GetString(key, "Expand"), "%A%");
    EXPECT_EQ(registry().GetValue(key, "Multi")->type, static_cast<ULONG>(REG_MULTI_SZ));
    // The multi-string keeps all 10 bytes given, including its closing NULs.
    EXPECT_EQ(registry().GetValue(key, "Multi")->data.size(), 10u);
    EXPECT_EQ(registry().GetValue(key, "Big")->type, static_cast<ULONG>(REG_QWORD));
    EXPECT_EQ(registry().GetValue(key, "Long")->data, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(registry().KeyExists("\\Registry\\Machine\\SYSTEM\\Other"));
    EXPECT_FALSE(registry().GetValue("\\Registry\\Machine\\SYSTEM\\Other", "Gone"));

    // CRLF text loads the same way, and deleting an ancestor key removes the settings key under
    // it.
    registry().LoadRegText(
        "Windows Registry Editor Version 5.00\r\n\r\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\QXRSoft]\r\n");
    EXPECT_FALSE(registry().KeyExists(key));
}

TEST_F(RegistryTest, BadRegTextNamesTheSourceAndLine) {
    struct BadCase {
        const char* text;
        const char* message;
    };
    const BadCase cases[] = {
        {"REGEDIT9\n", "settings.reg:1: expected"},
        {"", "settings.reg:1: empty file"},
        {"Windows Registry Editor Version 5.00\n\"a\"=dword:1\n",
         "settings.reg:2: a value outside"},
        {"Windows Registry Editor Version 5.00\n[HKEY_NOWHERE\\X]\n", "unknown registry root"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X\n", "settings.reg:2: a key line"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\n\"a\"=dword:123456789\n",
         "settings.reg:4: a dword needs"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=hex:1g\n", "not a hex number"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=hex:01,,02\n", "bad byte"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=\"open\n", "closing quote"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=\"\\n\"\n", "unknown escape"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\na=\"x\"\n", "must be quoted"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=word:1\n", "unknown value data"},
        {"Windows Registry Editor Version 5.00\n[HKLM\\X]\n\"a\"=hex(b):01\n", "hex(b) needs 8"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            registry().LoadRegText(c.text, "settings.reg");
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

TEST_F(RegistryTest, RegFilesLoadFromDiskIncludingUtf16) {
    std::string path = test_support::ScratchDir() + "registry_test_utf16.reg";
    std::u16string text =
        u"\uFEFFWindows Registry Editor Version "
        u"5.00\r\n\r\n[HKLM\\SOFTWARE\\T]\r\n\"N\"=\"\u00e9\"\r\n";
    {
        std::ofstream out(path, std::ios::binary);
        // The text is written as UTF-16 low byte first, behind its byte-order mark, one code unit
        // at a time.
        for (char16_t c : text) {
            out.put(static_cast<char>(c & 0xFF));
            out.put(static_cast<char>(c >> 8));
        }
    }
    registry().LoadRegFile(path);
    // The UTF-16 é is stored as UTF-8, as the two bytes C3 A9.
    EXPECT_EQ(registry().GetString("\\Registry\\Machine\\SOFTWARE\\T", "N"), "\xC3\xA9");
    std::remove(path.c_str());
    // Once the file is removed, loading it throws.
    EXPECT_THROW(registry().LoadRegFile(path), std::runtime_error);
}

}  // namespace
