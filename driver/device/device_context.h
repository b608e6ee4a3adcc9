// Per-device state, kept in the KSDEVICE's Context from Add to Remove.
#pragma once

#include "driver/device/signal_status.h"
#include "driver/device/tuner_state.h"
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
    // Tuning request values, shared by every filter of the device. Each is one
    // aligned 32-bit store or load; the vendor set adds its own here.
    ULONG Frequency;  // kHz
    ULONG FrequencyMultiplier;
    ULONG Bandwidth;  // MHz
    ULONG SymbolRate;
    ULONG Modulation;
    ULONG InnerFecRate;
    ULONG OuterFecRate;
    ULONG GuardInterval;
    ULONG TransmissionMode;
    ULONG SpectralInversion;
    // Kept for the vendor application: the offset of its last tune and two
    // values it stores with it, and four setting bytes nothing else reads.
    ULONG OffsetFrequency;  // kHz
    ULONG TuningValue5;
    ULONG TuningValue6;
    ULONG VendorSetting5;
    ULONG VendorSetting6;
    ULONG VendorSetting7;
    ULONG VendorSetting8;
    UCHAR LastTuneLocked;
    // This receiver's lock and raw figures: written by its tunes and its status
    // reports, read by its filters' statistics and the vendor set.
    SignalStatusRecord SignalStatus;
    ULONG InterfaceRegistered;
    UNICODE_STRING InterfaceName;
    UCHAR BridgeVariant;
    UsbBridge* Bridge;
    // The output pin the stream fills, and the state of the antenna pin that
    // governs it. Completions read both under StreamLock.
    PKSPIN OutputPin;
    ULONG PinState;  // KSSTATE
    // Read without a lock by completion routines on other processors.
    volatile ULONG Started;
    // The code reports waiting for the vendor application, under CodeLock:
    // the status read's completion adds to them while a property handler
    // takes or clears them (code_queue.h).
    LONG CodeCount;
    UCHAR CodeWriteIndex;
    UCHAR CodeReadIndex;
    UCHAR CodeQueue[kCodeQueueEntries][kCodeEntryBytes];
    KSPIN_LOCK CodeLock;
    volatile ULONG StatusReportCount;
    // This unit's tuner between front-end exchanges.
    TunerState Tuner;
    ULONG LastTunedFrequency;  // kHz
    ULONG LastTunedBandwidth;  // MHz
    WCHAR InstanceKeyName[kInstanceKeyNameChars];
    UCHAR InstanceKeyResolved;
    // Open transport output pins, most recently opened last, each with the
    // filter it belongs to and the state of that filter's antenna pin.
    PKSPIN OutputPinStack[kOutputPinStackDepth];
    LONG OutputPinCount;
    PKSFILTER OutputPinFilters[kOutputPinStackDepth];
    KSSTATE AntennaStates[kOutputPinStackDepth];
    // The BDA filter factory, created by the first warm Start; kernel streaming
    // keeps it for the life of the device, so a later Start reuses it.
    PKSFILTERFACTORY FilterFactory;

    // Serialises the pin callbacks of all filters of the device: the output
    // pin stack, the choice of OutputPin and the stream switches they make.
    // Taken at PASSIVE_LEVEL before StreamMutex.
    KMUTEX PinMutex;
    // Guards what the stream completions share across processors: the ring's
    // positions, OutputPin, PinState and the filling of its frames, and the
    // bridge's Streaming flag, read counts and discard state. Completions of
    // one pipe may run on two processors at once; each takes this lock around
    // its delivery and around every change of a count.
    KSPIN_LOCK StreamLock;
};

// Frees the bridge and the ring the context owns; the bridge must be quiet.
VOID ReleaseTransport(DeviceContext* Context);

inline DeviceContext* GetDeviceContext(PKSDEVICE Device) {
    return Device ? static_cast<DeviceContext*>(Device->Context) : nullptr;
}
