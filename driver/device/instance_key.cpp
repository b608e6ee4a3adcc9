#include "driver/device/instance_key.h"

#include "driver/device/instance_values.h"
#include "driver/support/bounded_strings.h"
#include "driver/support/driver_pool.h"

namespace {

const WCHAR kInstanceKeyRoot[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\PQXRTuner\\";
// Every device of this driver shares one instance key.
const WCHAR kFixedInstanceKeyName[] = u"ROOT_MEDIA_0000";
const WCHAR kDeviceInstanceParameter[] = u"DeviceInstanceID";

// Read and write, as the driver key is opened for its parameters.
constexpr ACCESS_MASK kDriverKeyAccess = 0x2001F;

}  // namespace

NTSTATUS ResolveInstanceKeyName(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    if (!context) return STATUS_INVALID_PARAMETER;
    if (context->InstanceKeyResolved) return STATUS_SUCCESS;
    // The instance id goes to a string of its own: InstanceKeyName is read by
    // other filters of the device while this runs, and must only ever hold
    // the name every resolution writes.
    UNICODE_STRING instanceId = {0, 0, nullptr};
    NTSTATUS status = PptRegGetDeviceParameterSZ(Device->PhysicalDeviceObject,
                                                 kDeviceInstanceParameter, &instanceId);
    if (instanceId.Buffer) RtlFreeUnicodeString(&instanceId);
    CopyWideChars(context->InstanceKeyName, kInstanceKeyNameChars, kFixedInstanceKeyName);
    if (context->InstanceKeyName[0] != 0) context->InstanceKeyResolved = 1;
    return status;
}

NTSTATUS PptRegGetDeviceParameterSZ(PDEVICE_OBJECT PhysicalDeviceObject, PCWSTR ParameterName,
                                    PUNICODE_STRING Value) {
    KIRQL irql = KeGetCurrentIrql();
    if (irql > APC_LEVEL) {
        // Pageable: the registry cannot be touched here, nor wide text printed.
        DbgPrint("EX: Pageable code called at IRQL %d\n", irql);
        return STATUS_UNSUCCESSFUL;
    }
    DbgPrint("PptRegGetDeviceParameterSZ -- ParameterName is %S\n", ParameterName);

    HANDLE key = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(PhysicalDeviceObject, PLUGPLAY_REGKEY_DRIVER,
                                              kDriverKeyAccess, &key);
    if (!NT_SUCCESS(status)) {
        DbgPrint(
            "PptRegGetDeviceParameterSZ - IoOpenDeviceRegistryKey : query value FAILED "
            "w/status=%x",
            status);
        return status;
    }

    RTL_QUERY_REGISTRY_TABLE table[2];
    InitStringQuery(table, ParameterName, Value);
    status = RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), table, nullptr,
                                    nullptr);
    if (!NT_SUCCESS(status)) {
        EmptyRegistryString(Value);
        DbgPrint(
            "PptRegGetDeviceParameterSZ - RtlQueryRegistryValues : query value FAILED "
            "w/status=%x",
            status);
    }
    if (!Value->Buffer || Value->Length == 0 || Value->Buffer[0] == 0)
        DbgPrint(
            "PptRegGetDeviceParameterSZ - RtlQueryRegistryValues : query result -- a null "
            "device id!\n");
    ZwClose(key);
    return status;
}

NTSTATUS BuildInstanceKeyPath(const DeviceContext* Context, PWSTR* Path) {
    *Path = nullptr;
    PWSTR path = static_cast<PWSTR>(AllocateNonPaged(kInstanceKeyPathChars * sizeof(WCHAR)));
    if (!path) return STATUS_INSUFFICIENT_RESOURCES;
    SIZE_T rootChars = WideLength(kInstanceKeyRoot);
    CopyWideChars(path, kInstanceKeyPathChars, kInstanceKeyRoot);
    CopyWideChars(path + rootChars, kInstanceKeyPathChars - rootChars, Context->InstanceKeyName);
    *Path = path;
    return STATUS_SUCCESS;
}
