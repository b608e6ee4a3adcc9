// Per-device state, kept in the KSDEVICE's Context from Add to Remove.
#pragma once

#include "platform/ks.h"

struct UsbBridge;
struct TsRingBuffer;

constexpr ULONG kCodeQueueEntries = 256;
constexpr ULONG kCodeEntryBytes = 6;
constexpr ULONG kOutputPinStackDepth = 10;
constexpr ULONG kInstanceKeyNameChars = 261;

struct DeviceContext {
    ULONG IsWarm;
    TsRingBuffer* TsRing;
    // Tuning request values; the node properties and the vendor set add theirs here.
    ULONG Frequency;  // kHz
    ULONG Bandwidth;  // MHz
    UCHAR LastTuneLocked;
    ULONG InterfaceRegistered;
    UNICODE_STRING InterfaceName;
    UCHAR BridgeVariant;
    UsbBridge* Bridge;
    PKSPIN OutputPin;
    ULONG PinState;  // KSSTATE of the antenna input pin
    // Read without a lock by completion routines on other processors.
    volatile ULONG Started;
    volatile LONG CodeCount;
    UCHAR CodeWriteIndex;
    UCHAR CodeReadIndex;
    UCHAR CodeQueue[kCodeQueueEntries][kCodeEntryBytes];
    volatile ULONG StatusReportCount;
    ULONG LastTunedFrequency;  // kHz
    ULONG LastTunedBandwidth;  // MHz
    WCHAR InstanceKeyName[kInstanceKeyNameChars];
    UCHAR InstanceKeyResolved;
    PKSPIN OutputPinStack[kOutputPinStackDepth];
    LONG OutputPinCount;
    // The BDA filter factory, created by the first warm Start; kernel streaming
    // keeps it for the life of the device, so a later Start reuses it.
    PKSFILTERFACTORY FilterFactory;
};

// Ends the stream and status reads and drains the bridge, once per start:
// does nothing when the device is already stopped (Started 0) or has no bridge.
VOID QuiesceDevice(PKSDEVICE Device);
// Frees the bridge and the ring the context owns; the bridge must be quiet.
VOID ReleaseTransport(DeviceContext* Context);

inline DeviceContext* GetDeviceContext(PKSDEVICE Device) {
    return Device ? static_cast<DeviceContext*>(Device->Context) : nullptr;
}
