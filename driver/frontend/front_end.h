// The driver-wide front-end state: the device that carries every bridge
// command, the shared command buffers, and the demodulator's and tuner's state.
// One instance for the whole driver; no lock: bridge exchanges rely on their
// callers not overlapping.
#pragma once

#include "platform/ks.h"

// Signed results of the register-level operations.
typedef CHAR FeStatus;
enum : CHAR {
    FeOk = 0,
    FeReadFailed = -3,
    FeWriteFailed = -4,
    FeNoLock = -7,
    FeBadParam = -9,
    FeErrorRate = -12,
    FeBadMode = -32,
    FeCarrierStep = -33,
    FeNoSignal = -37,
};

struct SignalStatusRecord {
    volatile UCHAR Locked;
    volatile UCHAR StrengthRaw;
    volatile UCHAR QualityRaw;
};

struct TunerCalibrationValues {
    UCHAR Reg04HighLowBand;
    UCHAR Reg04HighHighBand;
    UCHAR Reg04LowAt470;
    UCHAR Reg04LowAt780;
    UCHAR Reg0AHighBase;
};

constexpr ULONG kTunerRegisterCount = 15;  // registers 0x00 to 0x0E
constexpr ULONG kCarrierStartWordInitial = 0x2F286BCB;

struct FrontEnd {
    PKSDEVICE CurrentDevice;
    UCHAR RegisterCommandBuffer[64];
    UCHAR FirmwareCommandBuffer[64];
    UCHAR PidCommandBuffer[68];
    UCHAR MessageSelector;
    SignalStatusRecord SignalStatus;
    ULONG CarrierStartWord;
    ULONG CarrierBase;
    BOOLEAN SignalSeen;
    BOOLEAN LockAchieved;
    UCHAR TunerShadow[kTunerRegisterCount];
    TunerCalibrationValues TunerCalibration;
};

extern FrontEnd g_FrontEnd;

// Puts the front-end state in its load-time condition; run by DriverEntry.
VOID FrontEndInitialize(VOID);

// Reported signal figures derived from SignalStatus.
ULONG ReportedSignalStrength(VOID);
ULONG ReportedSignalQuality(VOID);
BOOLEAN ReportedSignalLocked(VOID);
