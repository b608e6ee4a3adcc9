// KsInitializeDriver: kernel streaming takes the driver's device descriptor
// and its dispatch table's create, close and device-control entries; the PnP
// harness then drives the device callbacks the descriptor names.
#include "host/host.h"
#include "host/ks/ks_dispatch.h"
#include "host/ks/pnp_harness.h"
#include "platform/ks.h"

extern "C" NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                                       const KSDEVICE_DESCRIPTOR* Descriptor) {
    UNREFERENCED_PARAMETER(RegistryPath);
    NTSTATUS status = host::Host::Current().pnp().RecordDeviceDescriptor(DriverObject, Descriptor);
    if (NT_SUCCESS(status)) host::ks::InstallDispatch(DriverObject);
    return status;
}
