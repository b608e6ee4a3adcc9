/*
 * Gives the test minidrivers a blocking way to send an internal USB request down their device
 * stack, the way a real driver does. It also renders NTSTATUS codes as fixed-width hexadecimal
 * text for their logs.
 */
#include "tests/host/test_driver_support.h"

#include <cstdio>

namespace test_driver {

NTSTATUS SyncUrb(PKSDEVICE device, PURB urb) {
    KEVENT event;
    IO_STATUS_BLOCK io_status{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp =
        IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, device->NextDeviceObject,
                                      nullptr, 0, nullptr, 0, TRUE, &event, &io_status);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS status = IofCallDriver(device->NextDeviceObject, irp);
    // A pending IRP's final status reaches io_status only once the event is signalled; any other
    // return from IofCallDriver is already final.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
        status = io_status.Status;
    }
    return status;
}

std::string Hex(NTSTATUS status) {
    char text[16];
    // The cast prints error codes as unsigned, so they come out as eight hex digits.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(status));
    return text;
}

}  // namespace test_driver
