// The driver-wide front-end state and the signal figures reported from it.
#include "driver/frontend/front_end.h"

FrontEnd g_FrontEnd;

VOID FrontEndInitialize(VOID) {
    // A reload must not inherit a device, a carrier or a calibration from the
    // previous load.
    RtlZeroMemory(static_cast<PVOID>(&g_FrontEnd), sizeof(g_FrontEnd));
    g_FrontEnd.CarrierStartWord = kCarrierStartWordInitial;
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
