// The tune and the acquisition around it: tuner and demodulator set-up, the
// scans over the parameter table for each carrier offset, and the settings
// kept once the demodulator has locked.
#include "driver/frontend/signal_acquisition.h"

#include "driver/frontend/bridge_commands.h"
#include "driver/frontend/tuner.h"
#include "driver/usb/usb_bridge.h"

namespace {

enum : UCHAR {
    kRegR07 = 0x07,
    kRegCarrierWrite0 = 0x08,  // 0x08..0x0B
    kRegR0C = 0x0C,
    kRegStatus = 0x13,
    kRegR19 = 0x19,
    kRegMeasuredMode = 0x1F,
    kRegR39 = 0x39,
    kRegR3D = 0x3D,
    kRegAgcLow = 0x76,
    kRegAgcHigh = 0x77,
};

constexpr UCHAR kR07AcquireBits = 0x0C;  // bits 2 and 3
constexpr UCHAR kR0CClearBits = 0x04;    // bit 2
constexpr UCHAR kR0CSetBits = 0x80;      // bit 7
constexpr UCHAR kR3DAcquire = 0x04;
constexpr UCHAR kTrackingLoopBit = 0x80;  // register 0x30
constexpr UCHAR kAgcAcquire = 0x28;
constexpr UCHAR kAgcLowIdle = 0xFF;
constexpr UCHAR kAgcHighIdle = 0xAF;
constexpr UCHAR kSignalDetectBit = 0x80;  // register 0x13
constexpr ULONG kKhzPerMhz = 1000;

// Each scan entry listens for the signal-detect bit for one second.
constexpr ULONG kSignalDetectPolls = 100;
constexpr ULONG kSignalDetectPollMs = 10;

// Entries 3 and 4 are only worth their time once an earlier entry has heard
// the signal.
constexpr ULONG kFirstEntryNeedingSignal = 3;

constexpr ULONG kScanModes = 3;
constexpr ULONG kModeFirstScan = 0;
constexpr ULONG kModeLastScan = 2;  // also the scan that keeps to mode select 2
constexpr UCHAR kModeSelectLast = 2;

// The measured mode (0x1F bits 0-5) goes to 0x19 bits 1-6.
constexpr UCHAR kMeasuredModeMask = 0x3F;
constexpr UCHAR kR19KeptBits = 0x81;

// A scan entry sets the mode select and 0x18 bit 0, and 0x19 bit 0 when not
// kParamUnchanged; the 32-bit fields hold 0x000000FF, which is unchanged too.
constexpr DemodParams ScanEntry(UCHAR ModeSelect, UCHAR R18Bit0, UCHAR R19Bit0) {
    DemodParams entry{};
    entry.ModeSelect = ModeSelect;
    entry.R19Field345 = kParamUnchanged;
    entry.R19Field12 = kParamUnchanged;
    entry.R19Bit6 = kParamUnchanged;
    entry.R18Bit0 = R18Bit0;
    entry.Unused5 = kParamUnchanged;
    entry.R19Bit0 = R19Bit0;
    entry.R30Field56 = kParamUnchanged;
    entry.R30Bit2 = kParamUnchanged;
    entry.R30Bit1 = kParamUnchanged;
    entry.R30Bit0 = kParamUnchanged;
    entry.R07Bit7 = kParamUnchanged;
    entry.Unused12 = kParamUnchanged;
    entry.R17Nibble = kParamUnchanged;
    entry.R93Select = kParamUnchanged;
    entry.Unused15 = kParamUnchanged;
    entry.PacketCount = kParamUnchanged;
    entry.ErrorCount = kParamUnchanged;
    entry.CarrierWord = kParamUnchanged;
    for (UCHAR& byte : entry.Unused28) byte = kParamUnchanged;
    return entry;
}

// Zeroes the carrier registers for the acquisition; FeOk only when every
// access went through.
FeStatus PrepareCarrier() {
    UCHAR value = 0;
    FeStatus status = DemodReadRegister(kRegR07, &value);
    if (status != FeOk) return status;
    status = DemodWriteRegister(kRegR07, static_cast<UCHAR>(value | kR07AcquireBits));
    if (status != FeOk) return status;
    for (UCHAR i = 0; i < sizeof(ULONG); ++i) {
        status = DemodWriteRegister(static_cast<UCHAR>(kRegCarrierWrite0 + i), 0x00);
        if (status != FeOk) return status;
    }
    return FeOk;
}

FeStatus PrepareReceiver() {
    UCHAR value = 0;
    FeStatus status = DemodReadRegister(kRegR0C, &value);
    if (status != FeOk) return status;
    value = static_cast<UCHAR>((value & ~kR0CClearBits) | kR0CSetBits);
    status = DemodWriteRegister(kRegR0C, value);
    if (status != FeOk) return status;
    status = DemodWriteRegister(kRegR39, 0x00);
    if (status != FeOk) return status;
    return DemodWriteRegister(kRegR3D, kR3DAcquire);
}

// True once the signal-detect bit shows; a failed read counts as no signal.
bool WaitForSignal() {
    for (ULONG poll = 0; poll < kSignalDetectPolls; ++poll) {
        SleepMs(kSignalDetectPollMs);
        UCHAR status = 0;
        if (DemodReadRegister(kRegStatus, &status) == FeOk && (status & kSignalDetectBit) != 0)
            return true;
    }
    return false;
}

// Keeps the mode the demodulator measured once it has locked.
VOID KeepMeasuredMode() {
    UCHAR measured = 0;
    UCHAR r19 = 0;
    if (DemodReadRegister(kRegMeasuredMode, &measured) != FeOk) return;
    if (DemodReadRegister(kRegR19, &r19) != FeOk) return;
    r19 = static_cast<UCHAR>((r19 & kR19KeptBits) | ((measured & kMeasuredModeMask) << 1));
    if (DemodWriteRegister(kRegR19, r19) == FeOk) DemodSoftReset();
}

}  // namespace

const DemodParams DemodScanTable[kDemodScanEntries] = {
    ScanEntry(2, 0, 0),
    ScanEntry(0, 0, kParamUnchanged),
    ScanEntry(1, 1, kParamUnchanged),
    ScanEntry(2, 1, kParamUnchanged),
    ScanEntry(0, 1, kParamUnchanged),
};

BOOLEAN FrontEndTune(PKSDEVICE Device, ULONG FrequencyKhz) {
    g_FrontEnd.CurrentDevice = Device;
    DemodSoftReset();
    TunerSetFrequency(FrequencyKhz / kKhzPerMhz);
    if (PrepareCarrier() == FeOk) {
        g_FrontEnd.CarrierStartWord = 0;
        g_FrontEnd.CarrierBase = 0;
    }
    PrepareReceiver();
    return DemodAcquire() == FeOk ? TRUE : FALSE;
}

FeStatus DemodAcquire(VOID) {
    // Cleared before anything can fail, so that an acquisition whose set-up
    // writes fail never reports the lock of the one before it.
    g_FrontEnd.LockAchieved = FALSE;
    g_FrontEnd.CarrierBase = g_FrontEnd.CarrierStartWord;
    g_FrontEnd.SignalSeen = FALSE;
    DemodClearBits(kDemodRegR30, kTrackingLoopBit);

    if (DemodWriteRegister(kRegAgcLow, kAgcAcquire) == FeOk &&
        DemodWriteRegister(kRegAgcHigh, kAgcAcquire) == FeOk) {
        bool locked = false;
        for (ULONG mode = kModeFirstScan; mode < kScanModes; ++mode) {
            // Steps 0 to 2 are the base word and its offsets, one per mode.
            if (DemodSetCarrierWord(mode) != FeOk) return FeNoLock;
            if (DemodScan(mode) == FeOk) {
                locked = true;
                break;
            }
            // Without any signal detect the other offsets are not worth a scan.
            if (mode == kModeFirstScan && !g_FrontEnd.SignalSeen) break;
        }
        if (locked) {
            KeepMeasuredMode();
        } else if (DemodSetCarrierWord(kCarrierStepBase) != FeOk) {
            return FeNoLock;
        }
    }

    if (DemodWriteRegister(kRegAgcLow, kAgcLowIdle) != FeOk) return FeNoLock;
    if (DemodWriteRegister(kRegAgcHigh, kAgcHighIdle) != FeOk) return FeNoLock;
    DemodSetBits(kDemodRegR30, kTrackingLoopBit);
    return g_FrontEnd.LockAchieved ? FeOk : FeNoLock;
}

FeStatus DemodScan(ULONG Mode) {
    FeStatus result = FeOk;
    for (ULONG index = 0; index < kDemodScanEntries; ++index) {
        if (index >= kFirstEntryNeedingSignal && !g_FrontEnd.SignalSeen) return FeNoLock;
        const DemodParams& entry = DemodScanTable[index];
        if (Mode == kModeLastScan && entry.ModeSelect != kModeSelectLast) continue;

        DemodApplyParams(&entry);
        DemodSoftReset();
        if (entry.ModeSelect > kModeSelectLast) return FeBadMode;
        if (!WaitForSignal()) {
            result = FeNoSignal;
            continue;
        }
        if (!g_FrontEnd.SignalSeen) {
            FeStatus status = DemodSetCarrierWord(kCarrierStepMeasured);
            if (status != FeOk) return status;
            g_FrontEnd.SignalSeen = TRUE;
        }
        FeStatus status = DemodTryLock(entry.ModeSelect);
        if (status == FeOk) {
            g_FrontEnd.LockAchieved = TRUE;
            return FeOk;
        }
        result = status;
    }
    return result;
}
