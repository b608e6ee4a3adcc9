// The per-device USB transport: configuration, synchronous transfers, and the
// state of the asynchronous stream and status reads.
#pragma once

#include "platform/ks.h"
#include "platform/usb.h"

// Pipes by index in the selected interface's pipe list.
constexpr LONG kResponsePipe = 0;
constexpr LONG kCommandPipe = 1;
constexpr LONG kStatusPipe = 6;

constexpr ULONG kIsoStagingBytes = 0x40000;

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
    PUCHAR IsoStaging;
    KMUTEX SubmitMutex;
    PIRP volatile StatusIrp;
    // Changed by passive-level callers and by completions on other processors:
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
};

// Constructs a zero-filled bridge in place; success shows in Ready.
VOID UsbBridgeConstruct(UsbBridge* Bridge, PKSDEVICE Device);
// Frees what the bridge owns (not the bridge itself).
VOID UsbBridgeRelease(UsbBridge* Bridge);

NTSTATUS SubmitUrbSync(UsbBridge* Bridge, PURB Urb);
NTSTATUS BulkTransfer(UsbBridge* Bridge, LONG PipeIndex, UCHAR IsRead, PVOID Buffer, ULONG Length,
                      PULONG Transferred);
VOID DrainBridge(UsbBridge* Bridge);

// The pipe at an index of the selected interface, or null.
PUSBD_PIPE_INFORMATION BridgePipe(UsbBridge* Bridge, LONG PipeIndex);

VOID SleepMs(ULONG Milliseconds);
VOID PollDelay(VOID);

// Configuration (usb_configuration.cpp).
NTSTATUS ReadDeviceDescriptor(UsbBridge* Bridge);
NTSTATUS ReadConfiguration(UsbBridge* Bridge);
NTSTATUS SelectConfiguration(UsbBridge* Bridge, PUSB_CONFIGURATION_DESCRIPTOR Configuration);
// STATUS_END_OF_FILE when the bridge runs the downloaded firmware.
NTSTATUS CheckWarm(UsbBridge* Bridge);

// Status pipe (status_pipe.cpp).
NTSTATUS StartStatusRead(UsbBridge* Bridge);
