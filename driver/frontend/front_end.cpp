// The driver-wide front-end state, and the signal figures reported from a
// device's signal record.
#include "driver/frontend/front_end.h"

#include "driver/device/device_context.h"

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
    // A device's first run starts from zeros, as the driver's first start does.
    DeviceContext* context = GetDeviceContext(Device);
    if (!context) return;
    RtlCopyMemory(g_FrontEnd.TunerShadow, context->Tuner.Shadow, kTunerRegisterCount);
    g_FrontEnd.TunerCalibration = context->Tuner.Calibration;
}

VOID FrontEndForgetDevice(PKSDEVICE Device) {
    // Another receiver's exchange may be running: CurrentDevice is only read
    // and changed under the lock.
    KeWaitForSingleObject(&g_FrontEnd.ExchangeLock, Executive, KernelMode, FALSE, nullptr);
    if (g_FrontEnd.CurrentDevice == Device) g_FrontEnd.CurrentDevice = nullptr;
    KeReleaseMutex(&g_FrontEnd.ExchangeLock, FALSE);
}

VOID ReleaseFrontEnd(VOID) {
    DeviceContext* context = GetDeviceContext(g_FrontEnd.CurrentDevice);
    if (context) {
        RtlCopyMemory(context->Tuner.Shadow, g_FrontEnd.TunerShadow, kTunerRegisterCount);
        context->Tuner.Calibration = g_FrontEnd.TunerCalibration;
    }
    KeReleaseMutex(&g_FrontEnd.ExchangeLock, FALSE);
}

// Locked and unlocked figures live in separate ranges so that a reader can
// tell them apart at a glance.
constexpr ULONG kStrengthLockedBase = 88;
constexpr ULONG kQualityLockedBase = 82;
constexpr ULONG kUnlockedBase = 5;

// The record is written by the status read's completion on any processor
// while these run without a lock: each field is read once, whole. A reader
// may pair a new lock with the figure of the report before; the next read
// has both, which is all a signal meter needs.
ULONG ReportedSignalStrength(const SignalStatusRecord& Status) {
    ULONG base = ReadUCharNoFence(&Status.Locked) ? kStrengthLockedBase : kUnlockedBase;
    return ReadUCharNoFence(&Status.StrengthRaw) % 10 + base;
}

ULONG ReportedSignalQuality(const SignalStatusRecord& Status) {
    ULONG base = ReadUCharNoFence(&Status.Locked) ? kQualityLockedBase : kUnlockedBase;
    return ReadUCharNoFence(&Status.QualityRaw) % 10 + base;
}

BOOLEAN ReportedSignalLocked(const SignalStatusRecord& Status) {
    return ReadUCharNoFence(&Status.Locked) != 0 ? TRUE : FALSE;
}
