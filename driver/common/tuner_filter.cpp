// Creating and closing a filter instance: its context, and the BDA template
// bound to it.
#include "driver/common/tuner_filter.h"

#include "driver/common/filter_descriptors.h"
#include "driver/driver_pool.h"

namespace {

// Both severity bits set: informational and warning statuses count as success.
bool IsErrorStatus(NTSTATUS Status) {
    // For example, STATUS_INSUFFICIENT_RESOURCES (0xC000009A) shifts to 3 and counts as an error,
    // while STATUS_PENDING (0x103) shifts to 0 and does not.
    return (static_cast<ULONG>(Status) >> 30) == 3;
}

// Clearing Filter->Context makes GetTunerFilter return null afterwards, so a later Close finds
// nothing to free.
VOID ReleaseContext(PKSFILTER Filter, TunerFilter* Context) {
    FreeNonPaged(Context);
    Filter->Context = nullptr;
}

}  // namespace

NTSTATUS TunerFilterCreate(PKSFILTER Filter, PIRP Irp) {
    UNREFERENCED_PARAMETER(Irp);
    TunerFilter* context = static_cast<TunerFilter*>(AllocateNonPaged(sizeof(TunerFilter)));
    if (!context) {
        Filter->Context = nullptr;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Zeroing first means every field that Create does not set reads as null or zero.
    RtlZeroMemory(context, sizeof(TunerFilter));
    Filter->Context = context;

    PKSDEVICE device = KsGetDevice(Filter);
    if (!device) {
        ReleaseContext(Filter, context);
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    context->Device = device;

    NTSTATUS status = BdaInitFilter(Filter, &BdaFilterTemplate);
    // Only an error-severity status drops the context; a success, informational or warning status
    // keeps it and is passed back unchanged.
    if (IsErrorStatus(status)) ReleaseContext(Filter, context);
    return status;
}

NTSTATUS TunerFilterClose(PKSFILTER Filter, PIRP Irp) {
    UNREFERENCED_PARAMETER(Irp);
    TunerFilter* context = GetTunerFilter(Filter);
    // A filter whose Create failed has no context, and its Close still succeeds.
    if (context) ReleaseContext(Filter, context);
    return STATUS_SUCCESS;
}

TunerFilter* GetTunerFilter(PKSFILTER Filter) {
    return Filter ? static_cast<TunerFilter*>(Filter->Context) : nullptr;
}
