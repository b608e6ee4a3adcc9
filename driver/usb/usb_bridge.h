// The per-device USB transport: configuration, synchronous transfers, and the
// state of the asynchronous stream and status reads.
#pragma once

#include "driver/support/delays.h"
#include "platform/ks.h"
#include "platform/usb.h"

// Pipes by index in the selected interface's pipe list.
constexpr LONG kResponsePipe = 0;
constexpr LONG kCommandPipe = 1;
constexpr LONG kStatusPipe = 6;

// Hardware variants, by the device's own identity.
constexpr UCHAR kVariantVendorIdentity = 1;  // 5D2E:0B41
constexpr UCHAR kVariantOtherIdentity = 2;   // any other identity
constexpr UCHAR kVariantNoFirmware = 3;      // 0572:6688, runs no downloaded firmware

struct BridgeDescriptors {
    PUSB_DEVICE_DESCRIPTOR DeviceDescriptor;
    PUSBD_INTERFACE_INFORMATION InterfaceInfo;
};

struct UsbBridge {
    PKSDEVICE Device;
    PDEVICE_OBJECT TargetDevice;
    volatile ULONG Streaming;
    ULONG StreamPipeType;  // USBD_PIPE_TYPE; anything but isochronous or bulk: no stream pipe
    LONG StreamPipeIndex;
    KMUTEX SubmitMutex;
    PIRP volatile StatusIrp;
    // Changed by completions on other processors: the stream read counts, the
    // discard state and Streaming under the device's StreamLock, the others
    // only through Interlocked operations.
    volatile LONG IsoReadsInFlight;
    volatile LONG SyncRequestsInFlight;
    volatile ULONG Ready;
    ULONG AwaitingFirmware;
    BridgeDescriptors* Descriptors;
    KMUTEX StreamMutex;
    volatile ULONG DiscardPending;
    volatile ULONG DiscardCount;
    volatile LONG BulkReadsInFlight;

    // The status read's hand-over between its completion and DrainBridge
    // (status_pipe.cpp). StatusIrp is published and taken under StatusLock;
    // while DrainBridge cancels a read outside the lock, StatusCancelIrp names
    // it and its completion leaves the IoFreeIrp to the canceller
    // (StatusCancelFree). StatusReadsInFlight covers a read from its issue to
    // the end of its completion, a reissue included, so that a drain cannot
    // end while a completion still uses the bridge.
    KSPIN_LOCK StatusLock;
    PIRP StatusCancelIrp;
    BOOLEAN StatusCancelFree;
    volatile LONG StatusReadsInFlight;

    // The identity this device's firmware is to present (usb_configuration.cpp).
    USHORT FirmwareVendorId;
    USHORT FirmwareProductId;
};

// Constructs a zero-filled bridge in place; success shows in Ready.
VOID UsbBridgeConstruct(UsbBridge* Bridge, PKSDEVICE Device);
// Frees what the bridge owns (not the bridge itself).
VOID UsbBridgeRelease(UsbBridge* Bridge);

NTSTATUS SubmitUrbSync(UsbBridge* Bridge, PURB Urb);
NTSTATUS BulkTransfer(UsbBridge* Bridge, LONG PipeIndex, UCHAR IsRead, PVOID Buffer, ULONG Length,
                      PULONG Transferred);
// Waits out the synchronous requests and ends the status read; the stream
// reads are over before this (WaitForStreamReads). PASSIVE_LEVEL.
VOID DrainBridge(UsbBridge* Bridge);

// The stack locations of a request the driver sends down to the bus itself:
// the bus's own, and one more for the driver's completion routine.
CCHAR BridgeIrpStackSize(UsbBridge* Bridge);

// The pipe at an index of the selected interface, or null.
PUSBD_PIPE_INFORMATION BridgePipe(UsbBridge* Bridge, LONG PipeIndex);

// Configuration (usb_configuration.cpp).
NTSTATUS ReadDeviceDescriptor(UsbBridge* Bridge);
NTSTATUS ReadConfiguration(UsbBridge* Bridge);
NTSTATUS SelectConfiguration(UsbBridge* Bridge, PUSB_CONFIGURATION_DESCRIPTOR Configuration);
// STATUS_END_OF_FILE when the bridge runs the downloaded firmware.
NTSTATUS CheckWarm(UsbBridge* Bridge);

// Status pipe (status_pipe.cpp).
NTSTATUS StartStatusRead(UsbBridge* Bridge);
// Cancels the status read now pending, if any; safe against its completion
// releasing it at the same moment. PASSIVE_LEVEL.
VOID CancelStatusRead(UsbBridge* Bridge);

// A plain read of a request count that completions change on other
// processors (synchronous and status requests; the stream reads are counted
// under the StreamLock).
inline LONG ReadInFlight(volatile LONG* Counter) {
    return *Counter;
}
