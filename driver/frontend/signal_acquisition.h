// Signal acquisition: a tune programs the tuner, then searches the
// demodulator's parameter combinations and carrier-word offsets until its
// packet counters confirm lock. Driver-wide and unlocked like the rest of the
// front end; an acquisition blocks its caller for seconds.
#pragma once

#include "driver/frontend/demodulator.h"

constexpr ULONG kDemodScanEntries = 5;

// The parameter combinations a scan tries, in order.
extern const DemodParams DemodScanTable[kDemodScanEntries];

// Register 0x30 carries both the tracking-loop bit the acquisition holds clear
// and the counter control bits of the error-rate check.
constexpr UCHAR kDemodRegR30 = 0x30;

// Carrier-word steps of DemodSetCarrierWord.
enum : ULONG {
    kCarrierStepBase = 0,
    kCarrierStepWide = 1,
    kCarrierStepNarrow = 2,
    kCarrierStepUp = 3,
    kCarrierStepDown = 4,
    kCarrierStepUpTwice = 5,
    kCarrierStepDownTwice = 6,
    kCarrierStepMeasured = 7,
};

// True when the demodulator locked on the frequency (kHz).
BOOLEAN FrontEndTune(PKSDEVICE Device, ULONG FrequencyKhz);

FeStatus DemodAcquire(VOID);
FeStatus DemodScan(ULONG Mode);
FeStatus DemodTryLock(UCHAR ModeSelect);
FeStatus DemodCheckErrorRate(ULONG WaitMs);
FeStatus DemodSetCarrierWord(ULONG Step);
FeStatus DemodSelectMode(ULONG Mode);
