// The filter dispatch: Create builds the filter's context and binds the BDA
// template to the filter; Close frees the context.
#include "driver/filter/filter_dispatch.h"

#include "driver/filter/filter_descriptors.h"
#include "driver/pbda/tuner_filter.h"

namespace {

NTSTATUS FailCreate(PKSFILTER Filter, TunerFilter* Context, NTSTATUS Status) {
    if (Context) DestroyTunerFilter(Context);
    Filter->Context = nullptr;
    return Status;
}

}  // namespace

NTSTATUS TunerFilterCreate(PKSFILTER Filter, PIRP Irp) {
    UNREFERENCED_PARAMETER(Irp);
    TunerFilter* context = AllocateTunerFilter();
    if (!context) return FailCreate(Filter, nullptr, STATUS_INSUFFICIENT_RESOURCES);
    // A table that cannot be built whole fails the creation like the context
    // itself: a filter never answers from a half-built table.
    if (!NT_SUCCESS(BuildGPNVTable(context->m_GPNVTable)))
        return FailCreate(Filter, context, STATUS_INSUFFICIENT_RESOURCES);

    Filter->Context = context;
    PKSDEVICE device = KsGetDevice(Filter);
    if (!device) return FailCreate(Filter, context, STATUS_DEVICE_NOT_CONNECTED);

    context->Device = device;
    context->m_FilterEventsManager.SetOwner(context);
    context->m_FilterDebugEventsManager.SetOwner(context);
    context->m_FilterGPNVEventsManager.SetOwner(context);

    ApplyGPNVConfig(context->m_GPNVTable, device);

    NTSTATUS status = BdaInitFilter(Filter, &BdaFilterTemplate);
    // Information and warnings from the library are success to its caller.
    if (NT_ERROR(status)) return FailCreate(Filter, context, status);
    return status;
}

NTSTATUS TunerFilterClose(PKSFILTER Filter, PIRP Irp) {
    UNREFERENCED_PARAMETER(Irp);
    TunerFilter* context = GetTunerFilter(Filter);
    if (!context) return STATUS_SUCCESS;
    DestroyTunerFilter(context);
    Filter->Context = nullptr;
    return STATUS_SUCCESS;
}
