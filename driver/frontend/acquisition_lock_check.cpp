// Confirming lock: each mode select gets two attempts with 0x19 bit 0 either
// way, each judged by the packet and error counters; mode select 1 also
// searches the carrier around the word in force.
#include "driver/frontend/bridge_commands.h"
#include "driver/frontend/signal_acquisition.h"
#include "driver/usb/usb_bridge.h"

namespace {

enum : UCHAR {
    kRegR5D = 0x5D,
    kRegR5F = 0x5F,
    kRegR66 = 0x66,
};

constexpr UCHAR kCounterRunBit = 0x10;    // register 0x30
constexpr UCHAR kCounterClearBit = 0x08;  // register 0x30, pulsed
constexpr UCHAR kR5DModeBits = 0x60;
constexpr UCHAR kR5DMode1Bit = 0x40;

constexpr ULONG kLockAttempts = 2;
// How long the counters run before the first reading, by mode select.
constexpr ULONG kSettleMsModeSelect0 = 1200;
constexpr ULONG kSettleMsModeSelect1 = 1500;
constexpr ULONG kSettleMsModeSelect2 = 1300;
// The interval over which the error rate is judged.
constexpr ULONG kCountIntervalMs = 50;
// At most one packet in ten may be in error.
constexpr ULONG kPacketsPerError = 10;

constexpr UCHAR kModeSelectCarrierSearch = 1;
constexpr ULONG kSelectModeSearch = 0;
constexpr ULONG kSelectModeNormal = 1;

struct CounterReading {
    ULONG Packets;
    ULONG Errors;
};

// A failed read leaves a counter at 0.
CounterReading ReadCounters() {
    DemodParams params;
    DemodParamsClear(&params);
    params.PacketCount = 0;
    params.ErrorCount = 0;
    DemodReadParams(&params);
    return {params.PacketCount, params.ErrorCount};
}

bool SettleTime(UCHAR ModeSelect, ULONG* WaitMs) {
    switch (ModeSelect) {
        case 0:
            *WaitMs = kSettleMsModeSelect0;
            return true;
        case 1:
            *WaitMs = kSettleMsModeSelect1;
            return true;
        case 2:
            *WaitMs = kSettleMsModeSelect2;
            return true;
        default:
            return false;
    }
}

// Up and back down around the word in force with the other mode select; the
// word and mode select 1 are put back when neither offset passes.
FeStatus CarrierSearch(ULONG WaitMs) {
    FeStatus status = DemodSelectMode(kSelectModeSearch);
    if (status != FeOk) return status;
    if ((status = DemodSetCarrierWord(kCarrierStepUp)) != FeOk) return status;
    if (DemodCheckErrorRate(WaitMs) == FeOk) return FeOk;
    if ((status = DemodSetCarrierWord(kCarrierStepDownTwice)) != FeOk) return status;
    if (DemodCheckErrorRate(WaitMs) == FeOk) return FeOk;
    if ((status = DemodSetCarrierWord(kCarrierStepUp)) != FeOk) return status;
    if ((status = DemodSelectMode(kSelectModeNormal)) != FeOk) return status;
    return FeErrorRate;
}

}  // namespace

FeStatus DemodTryLock(UCHAR ModeSelect) {
    FeStatus status = FeOk;
    for (ULONG attempt = 0; attempt < kLockAttempts; ++attempt) {
        // Mode select 1 tries 0x19 bit 0 set first, the others clear first.
        bool firstAttempt = attempt == 0;
        bool bitSet = ModeSelect == kModeSelectCarrierSearch ? firstAttempt : !firstAttempt;
        DemodParams params;
        DemodParamsClear(&params);
        params.R19Bit0 = bitSet ? 1 : 0;
        if ((status = DemodApplyParams(&params)) != FeOk) return status;
        if ((status = DemodSoftReset()) != FeOk) return status;

        ULONG waitMs = 0;
        if (!SettleTime(ModeSelect, &waitMs)) return FeBadMode;
        if (DemodCheckErrorRate(waitMs) == FeOk) return FeOk;
        if (ModeSelect == kModeSelectCarrierSearch) {
            status = CarrierSearch(waitMs);
            if (status == FeOk) return FeOk;
        } else {
            status = FeErrorRate;
        }
    }
    return status;
}

FeStatus DemodCheckErrorRate(ULONG WaitMs) {
    DemodSetBits(kDemodRegR30, kCounterRunBit);
    DemodSetBits(kDemodRegR30, kCounterClearBit);
    DemodClearBits(kDemodRegR30, kCounterClearBit);

    SleepMs(WaitMs);
    CounterReading first = ReadCounters();
    SleepMs(kCountIntervalMs);
    CounterReading second = ReadCounters();

    // Unsigned and wrapping, as the counters are: counters that did not move
    // mean no packets at all.
    if (second.Packets <= first.Packets) return FeErrorRate;
    ULONG packets = second.Packets - first.Packets;
    ULONG errors = second.Errors - first.Errors;
    return kPacketsPerError * errors <= packets ? FeOk : FeErrorRate;
}

FeStatus DemodSelectMode(ULONG Mode) {
    FeStatus status;
    if (Mode == kSelectModeSearch) {
        if ((status = DemodWriteRegister(kRegR66, 0x01)) != FeOk) return status;
        if ((status = DemodWriteRegister(kRegR5F, 0x00)) != FeOk) return status;
        DemodSetBits(kRegR5D, kR5DModeBits);
    } else if (Mode == kSelectModeNormal) {
        if ((status = DemodWriteRegister(kRegR66, 0x00)) != FeOk) return status;
        if ((status = DemodWriteRegister(kRegR5F, 0x20)) != FeOk) return status;
        DemodClearBits(kRegR5D, kR5DModeBits);
        DemodSetBits(kRegR5D, kR5DMode1Bit);
    }
    return FeOk;
}
