/*
 * Checks reads of instance registry values into UNICODE_STRINGs through QueryRegistryString, which
 * takes a key path, and ReadGPNVConfig, which takes a device. Both start from an empty string. On
 * success the string ends up either holding NUL-terminated text or with no buffer at all. Take
 * tells these two apart, converts the text and frees it, so every case compares one optional
 * string.
 */
#include "driver/device/instance_values.h"

#include <optional>
#include <string>
#include <vector>

#include "host/kernel/pool.h"
#include "tests/driver/pbda/pbda_device_fixture.h"

namespace {

const char16_t kInstanceKeyWide[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\PQXRTuner\\ROOT_MEDIA_0000";

class InstanceValuesTest : public PbdaDeviceTest {
  protected:
    // The text read, or nullopt for none; the string is freed.
    static std::optional<std::string> Take(UNICODE_STRING* value) {
        // A null buffer must come with both lengths zero: that is how "nothing read" differs from
        // an empty string, which has a buffer holding only its NUL.
        if (!value->Buffer) {
            EXPECT_EQ(value->Length, 0);
            EXPECT_EQ(value->MaximumLength, 0);
            return std::nullopt;
        }
        // Length counts bytes, so Length / 2 indexes the character just past the text: for "0",
        // Length is 2 and Buffer[1] must be 0.
        EXPECT_EQ(value->Buffer[value->Length / 2], 0) << "NUL-terminated";
        std::string text = Utf8(value->Buffer);
        RtlFreeUnicodeString(value);
        return text;
    }
};

TEST_F(InstanceValuesTest, AStringValueReadsAsTextAndAMissingOneAsEmpty) {
    SetInstanceValue("MCMLFilePath", "\\??\\C:\\PBDA\\Pages\\");
    registry().SetDword(kInstanceKey, "Number", 5);
    struct Case {
        const char16_t* key;
        const char16_t* name;
        std::optional<std::string> text;
    };
    // CNMCMLFile is never set here, yet it reads as an empty string, while a missing key or a
    // DWORD value reads as no buffer; all four queries succeed.
    const Case cases[] = {
        {kInstanceKeyWide, u"MCMLFilePath", "\\??\\C:\\PBDA\\Pages\\"},
        {kInstanceKeyWide, u"CNMCMLFile", ""},  // the query's empty default
        {u"\\Registry\\Machine\\System\\CurrentControlSet\\PQXRTuner\\Nobody", u"MCMLFilePath",
         std::nullopt},  // the key is optional
        {kInstanceKeyWide, u"Number", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.name));
        UNICODE_STRING value = {0, 0, nullptr};
        EXPECT_EQ(QueryRegistryString(c.key, c.name, &value), STATUS_SUCCESS);
        EXPECT_EQ(Take(&value), c.text);
    }
}

TEST_F(InstanceValuesTest, QueriesNeedANameAndAnEmptyString) {
    UNICODE_STRING value = {0, 0, nullptr};
    EXPECT_EQ(QueryRegistryString(kInstanceKeyWide, nullptr, &value), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(QueryRegistryString(kInstanceKeyWide, u"GPNVConfig", nullptr),
              STATUS_INVALID_PARAMETER);
    WCHAR buffer[4] = {};
    // A string that already owns a buffer is refused too: the query only fills an empty one.
    UNICODE_STRING used = {0, sizeof(buffer), buffer};
    EXPECT_EQ(QueryRegistryString(kInstanceKeyWide, u"GPNVConfig", &used),
              STATUS_INVALID_PARAMETER);
}

TEST_F(InstanceValuesTest, GPNVConfigHandsOverTextOnly) {
    struct Case {
        const char* what;
        std::optional<std::string> stored;  // nullopt: no value
        bool key = true;
        std::optional<std::string> text;
    };
    // Unlike the query's empty default, an empty stored value hands over no buffer, just as an
    // absent value or key does.
    const Case cases[] = {
        {"zero", "0", true, "0"},
        {"one", "1", true, "1"},
        {"empty", "", true, std::nullopt},
        {"absent", std::nullopt, true, std::nullopt},
        {"no key", std::nullopt, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The key is rebuilt for each case so no value from an earlier case carries over.
        registry().DeleteKey(kInstanceKey);
        if (c.key) registry().CreateKey(kInstanceKey);
        if (c.stored) SetInstanceValue("GPNVConfig", *c.stored);
        UNICODE_STRING value = {0, 0, nullptr};
        EXPECT_EQ(ReadGPNVConfig(device(), &value), STATUS_SUCCESS);
        EXPECT_EQ(Take(&value), c.text);
    }
}

TEST_F(InstanceValuesTest, GPNVConfigFailsWithoutDeviceOrMemory) {
    SetInstanceValue("GPNVConfig", "1");
    UNICODE_STRING value = {0, 0, nullptr};
    EXPECT_EQ(ReadGPNVConfig(nullptr, &value), STATUS_INVALID_PARAMETER);
    // With allocations under this tag failing, the read reports STATUS_UNSUCCESSFUL and hands over
    // no buffer.
    host().pool().FailAllocationsWithTag(host::MakeTag("XTKP"));
    EXPECT_EQ(ReadGPNVConfig(device(), &value), STATUS_UNSUCCESSFUL);
    host().pool().ClearFaults();
    EXPECT_EQ(value.Buffer, nullptr);
    // Text that the registry routine cannot hand over fails the read.
    registry().SetBinary(kInstanceKey, "GPNVConfig", std::vector<uint8_t>(16, 0x30));
    EXPECT_EQ(ReadGPNVConfig(device(), &value), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(value.Buffer, nullptr);
}

}  // namespace
