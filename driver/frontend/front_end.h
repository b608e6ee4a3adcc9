// The driver-wide front-end state: the device that carries every bridge
// command, the shared command buffers, and the demodulator's and tuner's state.
// One instance for the whole driver. The register-level operations take no
// lock; their callers that may overlap (two receivers, two filters, a commit
// beside another exchange) hold ExchangeLock around each run of exchanges,
// CurrentDevice included.
#pragma once

#include "driver/device/signal_status.h"
#include "driver/device/tuner_state.h"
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

constexpr ULONG kCarrierStartWordInitial = 0x2F286BCB;
// The vendor I2C pass-through's request as last read back: operation,
// address, register and count words, then 256 data bytes.
constexpr ULONG kI2cResultBytes = 272;

struct FrontEnd {
    // Taken at PASSIVE_LEVEL by the tune commit and the PID list apply, the
    // warm start's front-end initialisation, the firmware download and the
    // resume command. Its holder takes no StreamMutex or PinMutex (each
    // transfer takes its bridge's SubmitMutex inside it). First member:
    // FrontEndInitialize clears what follows it.
    KMUTEX ExchangeLock;
    PKSDEVICE CurrentDevice;
    UCHAR RegisterCommandBuffer[64];
    UCHAR FirmwareCommandBuffer[64];
    UCHAR PidCommandBuffer[68];
    UCHAR MessageSelector;
    ULONG CarrierStartWord;
    ULONG CarrierBase;
    BOOLEAN SignalSeen;
    BOOLEAN LockAchieved;
    // CurrentDevice's tuner state while ExchangeLock is held (TunerState).
    UCHAR TunerShadow[kTunerRegisterCount];
    TunerCalibrationValues TunerCalibration;
    // Written and read under ExchangeLock.
    UCHAR I2cResult[kI2cResultBytes];
};

extern FrontEnd g_FrontEnd;

// Puts the front-end state in its load-time condition; run by DriverEntry.
VOID FrontEndInitialize(VOID);
// Sets up ExchangeLock; run by DriverEntry, with no exchange in progress.
VOID FrontEndInitializeLock(VOID);

// Holds ExchangeLock and points the front end at the device, with the
// device's own tuner state, for one run of bridge exchanges. PASSIVE_LEVEL;
// may block for another device's tune. ReleaseFrontEnd keeps the tuner state
// with the device again.
VOID AcquireFrontEnd(PKSDEVICE Device);
VOID ReleaseFrontEnd(VOID);
// A removed device must no longer carry the front end's commands. PASSIVE_LEVEL.
VOID FrontEndForgetDevice(PKSDEVICE Device);
