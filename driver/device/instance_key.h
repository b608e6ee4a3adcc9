// The instance key of the PBDA page service: the registry key that holds its
// switch and its page folders, named after the device instance.
#pragma once

#include "driver/device/device_context.h"

// Resolves the device's InstanceKeyName once; later calls return at once.
// The name is always "ROOT_MEDIA_0000": the device's "DeviceInstanceID" is
// read (and its absence logged) but not used. PASSIVE_LEVEL.
NTSTATUS ResolveInstanceKeyName(PKSDEVICE Device);

// Reads one string parameter from the device's driver key into Value, which
// must be empty: the registry routine allocates the text and the caller
// frees it with RtlFreeUnicodeString. On failure Value is left empty. Must be
// called at or below APC_LEVEL.
NTSTATUS PptRegGetDeviceParameterSZ(PDEVICE_OBJECT PhysicalDeviceObject, PCWSTR ParameterName,
                                    PUNICODE_STRING Value);

// "\Registry\Machine\System\CurrentControlSet\PQXRTuner\" and the instance
// key name, in a new pool block of kInstanceKeyPathChars characters that the
// caller frees; STATUS_INSUFFICIENT_RESOURCES without memory.
NTSTATUS BuildInstanceKeyPath(const DeviceContext* Context, PWSTR* Path);

constexpr ULONG kInstanceKeyPathChars = 130;
