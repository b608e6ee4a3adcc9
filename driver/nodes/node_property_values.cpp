// Locating a node request's device, and returning a node value.
#include "driver/nodes/node_property_values.h"

// Tries the pin first and falls back to the filter only when the IRP has no pin or the pin yields
// no device.
DeviceContext* NodeRequestDevice(PIRP Irp) {
    PKSPIN pin = KsGetPinFromIrp(Irp);
    PKSDEVICE device = pin ? KsGetDevice(pin) : nullptr;
    if (!device) {
        PKSFILTER filter = KsGetFilterFromIrp(Irp);
        device = filter ? KsGetDevice(filter) : nullptr;
    }
    return GetDeviceContext(device);
}

NTSTATUS ReturnNodeValue(PIRP Irp, PVOID Data, ULONG Value) {
    *static_cast<ULONG*>(Data) = Value;
    // Exactly four bytes are reported; MinData in NodeProperty makes KS supply at least that much.
    Irp->IoStatus.Information = kNodeValueBytes;
    return STATUS_SUCCESS;
}
