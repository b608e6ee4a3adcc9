// The driver-wide front-end state and the signal figures reported from it.
#include "driver/frontend/front_end.h"

FrontEnd g_FrontEnd;

VOID FrontEndInitialize(VOID) {
    // A reload must not inherit a device, a carrier or a calibration from the
    // previous load. The lock is left alone: DriverEntry sets it up.
    SIZE_T keep = FIELD_OFFSET(FrontEnd, CurrentDevice);
    RtlZeroMemory(reinterpret_cast<UCHAR*>(&g_FrontEnd) + keep, sizeof(g_FrontEnd) - keep);
    g_FrontEnd.CarrierStartWord = kCarrierStartWordInitial;
}

VOID FrontEndInitializeLock(VOID) {
    KeInitializeMutex(&g_FrontEnd.ExchangeLock, 0);
}

VOID AcquireFrontEnd(PKSDEVICE Device) {
    KeWaitForSingleObject(&g_FrontEnd.ExchangeLock, Executive, KernelMode, FALSE, nullptr);
    g_FrontEnd.CurrentDevice = Device;
}

VOID ReleaseFrontEnd(VOID) {
    KeReleaseMutex(&g_FrontEnd.ExchangeLock, FALSE);
}

// Locked and unlocked figures live in separate ranges so that a reader can
// tell them apart at a glance.
constexpr ULONG kStrengthLockedBase = 88;
constexpr ULONG kQualityLockedBase = 82;
constexpr ULONG kUnlockedBase = 5;

ULONG ReportedSignalStrength(VOID) {
    ULONG base = g_FrontEnd.SignalStatus.Locked ? kStrengthLockedBase : kUnlockedBase;
    return g_FrontEnd.SignalStatus.StrengthRaw % 10 + base;
}

ULONG ReportedSignalQuality(VOID) {
    ULONG base = g_FrontEnd.SignalStatus.Locked ? kQualityLockedBase : kUnlockedBase;
    return g_FrontEnd.SignalStatus.QualityRaw % 10 + base;
}

BOOLEAN ReportedSignalLocked(VOID) {
    return g_FrontEnd.SignalStatus.Locked != 0 ? TRUE : FALSE;
}
