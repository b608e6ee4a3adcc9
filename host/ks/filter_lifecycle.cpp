// Filters come and go through IRP_MJ_CREATE on the device and IRP_MJ_CLOSE on
// their file object. The driver's filter Create and Close run at
// PASSIVE_LEVEL with the device mutex and the filter control mutex held, as
// the platform holds them around filter creation and destruction.
#include <algorithm>

#include "host/host.h"
#include "host/ks/driver_call.h"
#include "host/ks/ks_dispatch.h"

namespace host::ks {

namespace {

ObjectTable& Objects() {
    return Host::Current().pnp().objects();
}

// With a null Descriptor there is no dispatch, so the driver's Create and Close are both skipped
// and the filter opens with success.
const KSFILTER_DISPATCH* DispatchOf(const FilterObject& filter) {
    return filter.ks.Descriptor == nullptr ? nullptr : filter.ks.Descriptor->Dispatch;
}

}  // namespace

NTSTATUS CreateFilter(const FilePtr& file, PIRP irp) {
    DeviceNode* node = file->device;
    _KSFILTERFACTORY* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock(node->state_mutex);
        // accepting is read under state_mutex, and a device that stopped accepting refuses a new
        // filter before anything is allocated.
        if (!node->accepting) return STATUS_NO_SUCH_DEVICE;
    }
    if (!node->ksdevice->Started) return STATUS_DEVICE_NOT_READY;
    // A device with 2 factories and factory_index 2 gets STATUS_OBJECT_NAME_NOT_FOUND.
    if (file->factory_index >= node->factories.size()) return STATUS_OBJECT_NAME_NOT_FOUND;
    factory = node->factories[file->factory_index].get();

    auto filter = std::make_shared<FilterObject>();
    filter->ks.Descriptor = factory->initial_descriptor;
    filter->factory = factory;
    filter->device = node;
    // The filter is attached to the file and to the object table before the driver's Create runs,
    // so the driver can look up its KSFILTER during Create. Both are undone if Create fails.
    file->filter = filter;
    Objects().Add(&filter->ks, ObjectKind::Filter, node->ksdevice, filter);

    NTSTATUS status = STATUS_SUCCESS;
    const KSFILTER_DISPATCH* dispatch = DispatchOf(*filter);
    if (dispatch != nullptr && dispatch->Create != nullptr) {
        // The device mutex is taken before the control mutex, in the same order as in CloseFilter.
        MutexHold device_mutex(&node->mutex);
        MutexHold control(&filter->control_mutex);
        DriverCall call("filter Create");
        status = dispatch->Create(&filter->ks, irp);
    }
    // Create is completed synchronously here, so a pending answer is reported and turned into a
    // failure.
    if (status == STATUS_PENDING) {
        ReportKs("filter Create returned STATUS_PENDING");
        status = STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(status)) {
        Objects().Remove(&filter->ks);
        file->filter = nullptr;
        return status;
    }
    // filter->open, the factory list and file->open are set only after success; Open checks
    // file->open to decide whether the open worked.
    filter->open = true;
    factory->filters.push_back(filter);
    file->open = true;
    std::lock_guard<std::mutex> lock(node->state_mutex);
    // Before the new file is added, the list drops entries that expired or were closed, so it does
    // not grow with each open and close.
    auto& files = node->filter_files;
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const std::weak_ptr<_FILE_OBJECT>& weak) {
                                   FilePtr open = weak.lock();
                                   return !open || !open->open;
                               }),
                files.end());
    files.push_back(file);
    return status;
}

void CloseFilter(const FilePtr& file, PIRP irp) {
    std::shared_ptr<FilterObject> filter = file->filter;
    DeviceNode* node = file->device;
    // Events go first, so none of this file's event entries is still enabled when the driver's
    // Close runs.
    DisableEventsOf(file.get(), filter->events);
    const KSFILTER_DISPATCH* dispatch = DispatchOf(*filter);
    if (dispatch != nullptr && dispatch->Close != nullptr) {
        MutexHold device_mutex(&node->mutex);
        MutexHold control(&filter->control_mutex);
        DriverCall call("filter Close");
        NTSTATUS status = dispatch->Close(&filter->ks, irp);
        // The Close status counts only for the pending report; teardown goes ahead whatever it
        // returns.
        if (status == STATUS_PENDING) ReportKs("filter Close returned STATUS_PENDING");
    }
    filter->open = false;
    _KSFILTERFACTORY* factory = filter->factory;
    auto& open = factory->filters;
    open.erase(std::remove(open.begin(), open.end(), filter), open.end());
    // closed_filters keeps the FilterObject alive after its object table entry and its place among
    // the open filters are gone.
    factory->closed_filters.push_back(filter);
    Objects().Remove(&filter->ks);
    file->open = false;

    std::function<void()> on_last_close;
    // The callback is copied under state_mutex but called after the lock is released, so
    // on_last_close may take that mutex itself without deadlock.
    if (node->OpenFilters() == 0) {
        std::lock_guard<std::mutex> lock(node->state_mutex);
        on_last_close = node->on_last_close;
    }
    if (on_last_close) on_last_close();
}

}  // namespace host::ks
