// The I/O manager's objects as the host creates them for the bus and for
// kernel streaming: driver objects, device objects and device stacks. They are
// plain host allocations, not pool blocks, and belong to whoever created them.
#pragma once

#include <string>

#include "host/kernel/irql.h"
#include "platform/kernel.h"

namespace host {

// A driver object named e.g. "\Driver\usbhub". Every MajorFunction entry starts
// as a handler that completes the request with STATUS_INVALID_DEVICE_REQUEST.
// DriverExtension points at the object's own extension.
PDRIVER_OBJECT CreateDriverObject(const std::string& name);
// Deletes the driver object; its device objects must be gone already.
void DeleteDriverObject(PDRIVER_OBJECT driver);

// A device object of `driver` with a zeroed DeviceExtension of the given size
// and the given StackSize; linked into the driver's DeviceObject list.
PDEVICE_OBJECT CreateDeviceObject(PDRIVER_OBJECT driver, CCHAR stack_size, ULONG extension_size,
                                  ULONG device_type = 0);
// Detaches it from its stack if needed and deletes it; its instance path (if
// any) is forgotten.
void DeleteDeviceObject(PDEVICE_OBJECT device);

// Attaches `upper` above `lower`: lower->AttachedDevice = upper and
// upper->StackSize = lower->StackSize + 1. Returns `lower` (the device the
// upper driver sends its requests to).
PDEVICE_OBJECT AttachDeviceObject(PDEVICE_OBJECT upper, PDEVICE_OBJECT lower);
void DetachDeviceObject(PDEVICE_OBJECT lower);

// The PnP instance path of a physical device object, e.g.
// "USB\VID_5D2E&PID_0B41\5&1a2b3c4d&0&1": names its registry keys and its
// device interfaces. Empty when none was set.
void SetInstancePath(PDEVICE_OBJECT pdo, const std::string& instance_path);
std::string InstancePath(PDEVICE_OBJECT device);
// The physical device object at the bottom of the stack `device` belongs to
// (the device itself when it has an instance path), or NULL.
PDEVICE_OBJECT PhysicalDeviceOf(PDEVICE_OBJECT device);

// Driver and device objects still alive (for the host's own checks).
size_t LiveDeviceObjects();

}  // namespace host
