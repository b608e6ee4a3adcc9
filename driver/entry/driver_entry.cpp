// The driver's entry: the front end's load-time state, then the device
// descriptor handed to kernel streaming, which calls the device callbacks.
#include "driver/entry/device_callbacks.h"
#include "driver/frontend/front_end.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
    FrontEndInitializeLock();
    FrontEndInitialize();
    return KsInitializeDriver(DriverObject, RegistryPath, &DeviceDescriptor);
}
