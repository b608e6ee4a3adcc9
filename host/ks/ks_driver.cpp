// KsInitializeDriver: kernel streaming takes the driver's device descriptor;
// the PnP harness then drives the device callbacks it names.
#include "host/host.h"
#include "host/ks/pnp_harness.h"
#include "platform/ks.h"

extern "C" NTSTATUS KsInitializeDriver(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath,
                                       const KSDEVICE_DESCRIPTOR* Descriptor) {
    UNREFERENCED_PARAMETER(RegistryPath);
    return host::Host::Current().pnp().RecordDeviceDescriptor(DriverObject, Descriptor);
}
