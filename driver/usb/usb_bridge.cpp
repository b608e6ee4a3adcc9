// The bridge object: construction (which configures the device), the pipe
// lookup, the drain at Stop and power-down, and the release at Remove.
#include "driver/usb/usb_bridge.h"

#include "driver/support/driver_pool.h"

VOID UsbBridgeConstruct(UsbBridge* Bridge, PKSDEVICE Device) {
    Bridge->Device = Device;
    Bridge->TargetDevice = Device->PhysicalDeviceObject;
    WriteULongNoFence(&Bridge->Streaming, 0);
    Bridge->IsoReadsInFlight = 0;
    Bridge->StatusIrp = nullptr;
    Bridge->SyncRequestsInFlight = 0;
    Bridge->Ready = 0;
    Bridge->BulkReadsInFlight = 0;
    // The locks come first: a bridge whose allocations fail is still stopped,
    // drained and released through them.
    KeInitializeMutex(&Bridge->SubmitMutex, 0);
    KeInitializeMutex(&Bridge->StreamMutex, 0);
    KeInitializeSpinLock(&Bridge->StatusLock);

    Bridge->Descriptors =
        static_cast<BridgeDescriptors*>(AllocateNonPaged(sizeof(BridgeDescriptors)));
    if (!Bridge->Descriptors) return;
    Bridge->Descriptors->DeviceDescriptor = nullptr;
    Bridge->Descriptors->InterfaceInfo = nullptr;

    Bridge->AwaitingFirmware = 1;
    if (NT_SUCCESS(ReadDeviceDescriptor(Bridge))) Bridge->Ready = 1;
}

VOID UsbBridgeRelease(UsbBridge* Bridge) {
    if (Bridge->Descriptors) {
        if (Bridge->Descriptors->InterfaceInfo) FreeNonPaged(Bridge->Descriptors->InterfaceInfo);
        if (Bridge->Descriptors->DeviceDescriptor)
            FreeNonPaged(Bridge->Descriptors->DeviceDescriptor);
        FreeNonPaged(Bridge->Descriptors);
        Bridge->Descriptors = nullptr;
    }
}

CCHAR BridgeIrpStackSize(UsbBridge* Bridge) {
    return static_cast<CCHAR>(Bridge->TargetDevice->StackSize + 1);
}

PUSBD_PIPE_INFORMATION BridgePipe(UsbBridge* Bridge, LONG PipeIndex) {
    if (!Bridge->Descriptors || PipeIndex < 0) return nullptr;
    PUSBD_INTERFACE_INFORMATION info = Bridge->Descriptors->InterfaceInfo;
    if (!info) return nullptr;
    if (static_cast<ULONG>(PipeIndex) >= info->NumberOfPipes) return nullptr;
    // The copy holds Length bytes: a pipe count the bus got wrong must not
    // lead past them.
    SIZE_T end = FIELD_OFFSET(USBD_INTERFACE_INFORMATION, Pipes) +
                 (static_cast<SIZE_T>(PipeIndex) + 1) * sizeof(USBD_PIPE_INFORMATION);
    if (end > info->Length) return nullptr;
    return &info->Pipes[PipeIndex];
}

VOID DrainBridge(UsbBridge* Bridge) {
    while (ReadInFlight(&Bridge->SyncRequestsInFlight) > 0) PollDelay();
    while (ReadInFlight(&Bridge->StatusReadsInFlight) > 0) {
        CancelStatusRead(Bridge);
        PollDelay();
    }
    Bridge->Ready = 0;
}
