// The template filter's own property: a set changes nothing, a get answers a
// fixed value.
#include "driver/filter/change_sync.h"
#include "driver/pbda/tuner_filter.h"

namespace {

constexpr ULONG kTemplatePropertyId = 0;
constexpr ULONG kTemplatePropertyValue = 666000;

}  // namespace

// The checks run in order: another property set gives STATUS_NOT_IMPLEMENTED, another id or an IRP
// without a filter gives STATUS_INVALID_PARAMETER, and both a filter that has no tuner filter and
// any set request succeed with nothing done.
NTSTATUS TemplateFilterProperty(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    if (!IsEqualGUID(Request->Set, kTemplateFilterPropertySet)) return STATUS_NOT_IMPLEMENTED;
    if (Request->Id != kTemplatePropertyId) return STATUS_INVALID_PARAMETER;
    PKSFILTER filter = KsGetFilterFromIrp(Irp);
    if (!filter) return STATUS_INVALID_PARAMETER;
    if (!GetTunerFilter(filter)) return STATUS_SUCCESS;
    if (Request->Flags & KSPROPERTY_TYPE_SET) return STATUS_SUCCESS;
    // The room for the answer is taken from the IRP's output length, not from Data.
    ULONG length = IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.OutputBufferLength;
    if (!Data || length < sizeof(ULONG)) return STATUS_BUFFER_TOO_SMALL;
    *static_cast<ULONG*>(Data) = kTemplatePropertyValue;
    // Information tells the caller that exactly one ULONG came back.
    Irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}
