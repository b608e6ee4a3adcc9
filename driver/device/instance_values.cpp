#include "driver/device/instance_values.h"

#include "driver/device/instance_key.h"
#include "driver/driver_pool.h"

namespace {

VOID EmptyString(PUNICODE_STRING Value) {
    if (Value->Buffer) RtlFreeUnicodeString(Value);
    Value->Length = 0;
    Value->MaximumLength = 0;
    Value->Buffer = nullptr;
}

}  // namespace

NTSTATUS QueryRegistryString(PCWSTR KeyPath, PCWSTR ValueName, PUNICODE_STRING Value) {
    if (!ValueName || !Value || Value->Length != 0 || Value->MaximumLength != 0 || Value->Buffer)
        return STATUS_INVALID_PARAMETER;
    RTL_QUERY_REGISTRY_TABLE table[2];
    RtlZeroMemory(table, sizeof(table));
    table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    table[0].Name = const_cast<PWSTR>(ValueName);
    table[0].EntryContext = Value;
    table[0].DefaultType = REG_SZ;
    table[0].DefaultData = const_cast<PWSTR>(u"");
    table[0].DefaultLength = 0;
    NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, KeyPath,
                                             table, nullptr, nullptr);
    if (status != STATUS_SUCCESS) {
        EmptyString(Value);
        return status;
    }
    if (!Value->Buffer) {
        // Nothing was read (a missing key), or a value that is no string
        // wrote its bytes over the counts: either way, no text.
        EmptyString(Value);
        return STATUS_SUCCESS;
    }
    if (Value->MaximumLength < Value->Length + sizeof(WCHAR)) {
        EmptyString(Value);
        return STATUS_UNSUCCESSFUL;
    }
    Value->Buffer[Value->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS ReadGPNVConfig(PKSDEVICE Device, PUNICODE_STRING Value) {
    if (!GetDeviceContext(Device)) return STATUS_INVALID_PARAMETER;
    ResolveInstanceKeyName(Device);
    PWSTR keyPath = nullptr;
    if (!NT_SUCCESS(BuildInstanceKeyPath(GetDeviceContext(Device), &keyPath)))
        return STATUS_UNSUCCESSFUL;
    UNICODE_STRING config = {0, 0, nullptr};
    NTSTATUS status = QueryRegistryString(keyPath, u"GPNVConfig", &config);
    if (!NT_SUCCESS(status)) {
        status = STATUS_UNSUCCESSFUL;
    } else if (config.Buffer && config.Length != 0) {
        *Value = config;
        config.Buffer = nullptr;
    }
    EmptyString(&config);
    FreeNonPaged(keyPath);
    return status;
}
