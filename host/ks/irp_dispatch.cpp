// Kernel streaming's dispatch routines in the driver object: IRP_MJ_CREATE,
// IRP_MJ_CLOSE and IRP_MJ_DEVICE_CONTROL on the device's functional device
// object. Each finds the file object the request names, hands the request to
// the filter, pin, automation or event code, and completes it there and then:
// kernel streaming's handlers never leave a request pending.
#include "host/host.h"
#include "host/ks/driver_call.h"
#include "host/ks/ks_dispatch.h"

namespace host::ks {

namespace {

NTSTATUS Complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

FilePtr FileOf(PIRP irp) {
    return Host::Current().pnp().objects().Find<_FILE_OBJECT>(
        IoGetCurrentIrpStackLocation(irp)->FileObject, ObjectKind::File);
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Information = 0;
    FilePtr file = FileOf(irp);
    if (file == nullptr) return Complete(irp, STATUS_INVALID_PARAMETER);
    NTSTATUS status = file->kind == FileKind::Pin ? CreatePin(file, irp) : CreateFilter(file, irp);
    return Complete(irp, status);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Information = 0;
    FilePtr file = FileOf(irp);
    if (file == nullptr || !file->open) return Complete(irp, STATUS_INVALID_PARAMETER);
    if (file->kind == FileKind::Pin)
        ClosePin(file, irp);
    else
        CloseFilter(file, irp);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT, PIRP irp) {
    irp->IoStatus.Information = 0;
    FilePtr file = FileOf(irp);
    if (file == nullptr || !file->open) return Complete(irp, STATUS_INVALID_HANDLE);
    NTSTATUS status;
    switch (IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_KS_PROPERTY:
            status = DispatchProperty(file, irp);
            break;
        case IOCTL_KS_METHOD:
            status = DispatchMethod(file, irp);
            break;
        case IOCTL_KS_ENABLE_EVENT:
            status = EnableEvent(file, irp);
            break;
        case IOCTL_KS_DISABLE_EVENT:
            status = DisableEvent(file, irp);
            break;
        default:
            status = STATUS_INVALID_DEVICE_REQUEST;
            break;
    }
    return Complete(irp, status);
}

}  // namespace

void InstallDispatch(PDRIVER_OBJECT driver) {
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
}

}  // namespace host::ks
