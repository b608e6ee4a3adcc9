// The lookups the driver makes: the KS device of an object, the filter or pin
// of a request, a pin's filter, the object behind a file object.
#include <string>

#include "host/host.h"
#include "host/ks/driver_call.h"
#include "host/ks/ks_objects.h"

namespace {

host::ks::ObjectTable& Objects() {
    return host::Host::Current().pnp().objects();
}

std::shared_ptr<_FILE_OBJECT> FileOf(PIRP Irp) {
    if (Irp == nullptr) return nullptr;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    if (stack == nullptr || stack->FileObject == nullptr) return nullptr;
    return Objects().Find<_FILE_OBJECT>(stack->FileObject, host::ks::ObjectKind::File);
}

}  // namespace

extern "C" {

PKSDEVICE KsGetDevice(PVOID Object) {
    return Objects().DeviceOf(Object);
}

PKSFILTER KsGetFilterFromIrp(PIRP Irp) {
    // A create request's file object becomes the object's only once its
    // Create dispatch has returned: the platform names no filter for it, so
    // a pin's Create must ask KsPinGetParentFilter.
    PIO_STACK_LOCATION stack = Irp == nullptr ? nullptr : IoGetCurrentIrpStackLocation(Irp);
    if (stack != nullptr && stack->MajorFunction == IRP_MJ_CREATE) return nullptr;
    std::shared_ptr<_FILE_OBJECT> file = FileOf(Irp);
    if (file == nullptr || file->filter == nullptr) return nullptr;
    return &file->filter->ks;
}

PKSPIN KsGetPinFromIrp(PIRP Irp) {
    std::shared_ptr<_FILE_OBJECT> file = FileOf(Irp);
    if (file == nullptr || file->pin == nullptr) return nullptr;
    return &file->pin->ks;
}

PKSFILTER KsPinGetParentFilter(PKSPIN Pin) {
    auto pin = Objects().Find<host::ks::PinObject>(Pin, host::ks::ObjectKind::Pin);
    if (pin == nullptr) {
        host::ks::ReportKs("KsPinGetParentFilter of " +
                           std::string(Pin == nullptr ? "a null pin" : "a pin that is not open"));
        return nullptr;
    }
    return &pin->filter->ks;
}

PVOID KsGetObjectFromFileObject(PFILE_OBJECT FileObject) {
    auto file = Objects().Find<_FILE_OBJECT>(FileObject, host::ks::ObjectKind::File);
    if (file == nullptr) return nullptr;
    if (file->kind == host::ks::FileKind::Pin)
        return file->pin == nullptr ? nullptr : static_cast<PVOID>(&file->pin->ks);
    return file->filter == nullptr ? nullptr : static_cast<PVOID>(&file->filter->ks);
}

}  // extern "C"
