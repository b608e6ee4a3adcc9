// The device dispatch and the simple callbacks: Add, Stop, Remove and the
// capability query. Start and SetPower have files of their own.
#include "driver/entry/device_callbacks.h"

#include "driver/device/device_context.h"
#include "driver/frontend/front_end.h"
#include "driver/stream/stream_engine.h"
#include "driver/support/driver_pool.h"
#include "driver/usb/usb_bridge.h"

namespace {

const KSDEVICE_DISPATCH kDeviceDispatch = {
    DeviceAdd,                // Add
    DeviceStart,              // Start
    nullptr,                  // PostStart
    nullptr,                  // QueryStop
    nullptr,                  // CancelStop
    DeviceStop,               // Stop
    nullptr,                  // QueryRemove
    nullptr,                  // CancelRemove
    DeviceRemove,             // Remove
    DeviceQueryCapabilities,  // QueryCapabilities
    nullptr,                  // SurpriseRemoval
    nullptr,                  // QueryPower
    DeviceSetPower,           // SetPower
    nullptr,                  // QueryInterface
};

}  // namespace

// No filter descriptors: the factory is created by Start, and only for a warm device.
const KSDEVICE_DESCRIPTOR DeviceDescriptor = {&kDeviceDispatch, 0, nullptr, 0, 0};

NTSTATUS DeviceAdd(PKSDEVICE Device) {
    DeviceContext* context = static_cast<DeviceContext*>(AllocateNonPaged(sizeof(DeviceContext)));
    Device->Context = context;
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(context, sizeof(DeviceContext));
    WriteULongNoFence(&context->Started, 1);
    context->PinState = KSSTATE_STOP;
    KeInitializeMutex(&context->PinMutex, 0);
    KeInitializeSpinLock(&context->StreamLock);
    KeInitializeSpinLock(&context->CodeLock);
    return STATUS_SUCCESS;
}

VOID QuiesceDevice(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    if (!context || !context->Bridge || !ReadULongNoFence(&context->Started)) return;
    // Started is cleared before the drain so that the status read ends
    // instead of reissuing itself, and synchronous requests refuse to start.
    EndStreaming(Device);
    WaitForStreamReads(Device);
    DrainBridge(context->Bridge);
}

VOID DeviceStop(PKSDEVICE Device, PIRP Irp) {
    UNREFERENCED_PARAMETER(Irp);
    DeviceContext* context = GetDeviceContext(Device);
    if (!context) return;
    QuiesceDevice(Device);
    if (context->InterfaceRegistered) {
        IoSetDeviceInterfaceState(&context->InterfaceName, FALSE);
        context->InterfaceRegistered = 0;
    }
}

VOID DeviceRemove(PKSDEVICE Device, PIRP Irp) {
    DbgPrint("%s !!! Device Remove !!! \r\n", kDebugPrefix);
    DeviceContext* context = GetDeviceContext(Device);
    if (context) {
        // A surprise removal or a failed Start arrives without a Stop; the
        // reads must be over before their bridge is freed.
        if (ReadULongNoFence(&context->Started)) DeviceStop(Device, Irp);
        ReleaseTransport(context);
        if (context->InterfaceName.Buffer) RtlFreeUnicodeString(&context->InterfaceName);
        FreeNonPaged(context);
        Device->Context = nullptr;
    }
    FrontEndForgetDevice(Device);
}

NTSTATUS DeviceQueryCapabilities(PKSDEVICE Device, PIRP Irp, PDEVICE_CAPABILITIES Capabilities) {
    UNREFERENCED_PARAMETER(Device);
    UNREFERENCED_PARAMETER(Irp);
    UNREFERENCED_PARAMETER(Capabilities);
    return STATUS_SUCCESS;
}
