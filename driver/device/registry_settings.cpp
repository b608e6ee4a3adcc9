// The driver settings under the machine-wide settings key, read afresh on
// every call: nothing is cached, so a changed value counts at the next Start.
#include "driver/device/registry_settings.h"

#include "driver/support/driver_pool.h"

namespace {

const WCHAR kSettingsKey[] =
    u"\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022\\";

// A KEY_VALUE_PARTIAL_INFORMATION header and up to 134 data bytes.
constexpr ULONG kQueryBufferBytes = 146;
// Only the first two data bytes form the value, whatever its size.
constexpr ULONG kSettingBytes = 2;

struct SettingName {
    ULONG Identifier;
    PCWSTR Name;
};

// Maps each DriverParameter to its value name; an identifier not listed here gets a fallback name.
const SettingName kSettingNames[] = {
    {DriverParameterDriverMode, u"DriverMode"},
    {DriverParameterUsbVid, u"USB_VID"},
    {DriverParameterUsbPid, u"USB_PID"},
    {DriverParameterLanguage, u"LANGUAGE"},
    {DriverParameterTunerInitMode, u"TUNER_INIT_MODE"},
    {DriverParameterUsbVid2, u"USB_VID2"},
    {DriverParameterUsbPid2, u"USB_PID2"},
};

PCWSTR SettingValueName(ULONG Identifier) {
    for (const SettingName& setting : kSettingNames) {
        if (setting.Identifier == Identifier) return setting.Name;
    }
    // An unknown identifier queries a value of this name; if it is absent the read returns 0.
    return u"UNKNOWPARAM";
}

}  // namespace

ULONG ReadDriverParameter(ULONG Identifier) {
    UNICODE_STRING keyName;
    RtlInitUnicodeString(&keyName, kSettingsKey);
    OBJECT_ATTRIBUTES attributes;
    // The path is absolute and no root handle is given, so the key is opened from the registry
    // root.
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    // Every failure returns 0, the same as a stored 0.
    if (!NT_SUCCESS(ZwOpenKey(&key, KEY_READ, &attributes))) return 0;

    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, SettingValueName(Identifier));

    PKEY_VALUE_PARTIAL_INFORMATION information =
        static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(AllocateNonPaged(kQueryBufferBytes));
    if (!information) {
        ZwClose(key);
        return 0;
    }
    ULONG resultLength = 0;
    // A value too large for the fixed buffer makes this call fail, so it also reads as 0.
    NTSTATUS status = ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, information,
                                      kQueryBufferBytes, &resultLength);
    ULONG value = 0;
    if (NT_SUCCESS(status)) {
        // The value's type is not checked: REG_DWORD 0x00012345 stores bytes 45 23 01 00 and reads
        // as 0x2345, while a one-byte value 07 reads as 7.
        ULONG count =
            information->DataLength < kSettingBytes ? information->DataLength : kSettingBytes;
        for (ULONG i = 0; i < count; ++i)
            value |= static_cast<ULONG>(information->Data[i]) << (8 * i);
    }
    // The buffer and the key handle are released on the success path as well as after a failed
    // query.
    FreeNonPaged(information);
    ZwClose(key);
    return value;
}
