// The device dispatch handed to kernel streaming.
#pragma once

#include "driver/support/debug_prefix.h"
#include "platform/ks.h"

extern const KSDEVICE_DESCRIPTOR DeviceDescriptor;

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

// The device callbacks named in DeviceDescriptor's dispatch table.
NTSTATUS DeviceAdd(PKSDEVICE Device);
NTSTATUS DeviceStart(PKSDEVICE Device, PIRP Irp, PCM_RESOURCE_LIST TranslatedResources,
                     PCM_RESOURCE_LIST UntranslatedResources);
VOID DeviceStop(PKSDEVICE Device, PIRP Irp);
VOID DeviceRemove(PKSDEVICE Device, PIRP Irp);
NTSTATUS DeviceQueryCapabilities(PKSDEVICE Device, PIRP Irp, PDEVICE_CAPABILITIES Capabilities);
VOID DeviceSetPower(PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE To, DEVICE_POWER_STATE From);

// Ends the stream and status reads and drains the bridge, once per start:
// does nothing when the device is already stopped (Started 0) or has no bridge.
VOID QuiesceDevice(PKSDEVICE Device);

// The device interface class registered at a warm Start.
inline constexpr GUID kReceiverInterfaceClass = {
    0xC82357CB, 0x9B4E, 0x4149, {0x88, 0xE1, 0xBF, 0xD5, 0xD3, 0x93, 0x72, 0x8D}};
