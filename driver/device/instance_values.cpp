/*
 * Prepares direct REG_SZ queries for RtlQueryRegistryValues and tidies their results into a string
 * that is either empty or ready to use. InitStringQuery builds the two-entry table that
 * QueryRegistryString and the driver-key read both fill. EmptyRegistryString is how every unwanted
 * result is dropped. ReadGPNVConfig resolves the instance key name, builds the key path, runs
 * QueryRegistryString on GPNVConfig, and passes the buffer on only when it holds text.
 */
#include "driver/device/instance_values.h"

#include "driver/device/instance_key.h"
#include "driver/support/driver_pool.h"

VOID InitStringQuery(PRTL_QUERY_REGISTRY_TABLE Table, PCWSTR ValueName, PUNICODE_STRING Value) {
    // Zeroing both entries leaves Table[1] all zero, which is the terminator the registry routine
    // stops at.
    RtlZeroMemory(Table, 2 * sizeof(RTL_QUERY_REGISTRY_TABLE));
    Table[0].Flags = RTL_QUERY_REGISTRY_DIRECT;
    Table[0].Name = const_cast<PWSTR>(ValueName);
    Table[0].EntryContext = Value;
    Table[0].DefaultType = REG_SZ;
    // A missing value is read as this empty default, so an absent value yields empty text instead
    // of an error.
    Table[0].DefaultData = const_cast<PWSTR>(u"");
    Table[0].DefaultLength = 0;
}

VOID EmptyRegistryString(PUNICODE_STRING Value) {
    if (Value->Buffer) RtlFreeUnicodeString(Value);
    Value->Length = 0;
    Value->MaximumLength = 0;
    Value->Buffer = nullptr;
}

NTSTATUS QueryRegistryString(PCWSTR KeyPath, PCWSTR ValueName, PUNICODE_STRING Value) {
    // The direct query allocates a buffer of its own only into a string with no buffer, so
    // anything else is refused.
    if (!ValueName || !Value || Value->Length != 0 || Value->MaximumLength != 0 || Value->Buffer)
        return STATUS_INVALID_PARAMETER;
    RTL_QUERY_REGISTRY_TABLE table[2];
    InitStringQuery(table, ValueName, Value);
    NTSTATUS status = RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE | RTL_REGISTRY_OPTIONAL, KeyPath,
                                             table, nullptr, nullptr);
    if (status != STATUS_SUCCESS) {
        EmptyRegistryString(Value);
        return status;
    }
    if (!Value->Buffer) {
        // Nothing was read (a missing key), or a value that is no string
        // wrote its bytes over the counts: either way, no text.
        EmptyRegistryString(Value);
        return STATUS_SUCCESS;
    }
    // The NUL goes after the text only when one spare character exists: Length 10 with
    // MaximumLength 12 writes index 5, while Length 12 with MaximumLength 12 fails.
    if (Value->MaximumLength < Value->Length + sizeof(WCHAR)) {
        EmptyRegistryString(Value);
        return STATUS_UNSUCCESSFUL;
    }
    Value->Buffer[Value->Length / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
}

NTSTATUS ReadGPNVConfig(PKSDEVICE Device, PUNICODE_STRING Value) {
    if (!GetDeviceContext(Device)) return STATUS_INVALID_PARAMETER;
    // Its status is not checked: the path is built from whatever name the context holds.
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
        // Clearing the local buffer hands ownership to Value, so the EmptyRegistryString below
        // does not free it.
        config.Buffer = nullptr;
    }
    EmptyRegistryString(&config);
    FreeNonPaged(keyPath);
    return status;
}
