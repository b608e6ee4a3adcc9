// The driver-wide front-end state and its exchange lock, which lets one
// receiver at a time talk to its bridge through the shared command buffers.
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
