// The BDA support library's per-filter services: binding a template to a new
// filter, the filter's change transaction, and the CREATE_TOPOLOGY method.
//
// A filter's changes are pending from BdaStartChanges until BdaCommitChanges
// (complete again); BdaCheckChanges answers what a commit would (always
// STATUS_SUCCESS here, as nothing a change set holds can fail) and changes
// nothing; BdaGetChangeState reports pending or complete. They all need a
// filter that BdaInitFilter bound: a request without one is refused with
// STATUS_INVALID_DEVICE_REQUEST. They run at PASSIVE_LEVEL from the driver's
// method handlers and take only the filter's internal state lock.
//
// BdaMethodCreateTopology takes a KSM_BDA_PIN_PAIR and accepts it when the
// bound template pairs exactly those input and output pin types
// (STATUS_INVALID_PARAMETER otherwise); the joined pair is recorded.
#include <algorithm>

#include "host/host.h"
#include "host/kernel/irql.h"
#include "host/ks/driver_call.h"
#include "host/ks/ks_objects.h"
#include "host/verifier/verifier.h"

namespace {

host::ks::ObjectTable& Objects() {
    return host::Host::Current().pnp().objects();
}

void CheckPassive(const char* function) {
    KIRQL irql = host::CurrentIrql();
    if (irql != PASSIVE_LEVEL)
        host::Host::Current().verifier().Report(
            "IRQL", std::string(function) + " at IRQL " + std::to_string(irql));
}

// The bound filter of a request, or null.
std::shared_ptr<host::ks::FilterObject> BoundFilterOf(PIRP irp) {
    PKSFILTER ks = KsGetFilterFromIrp(irp);
    if (ks == nullptr) return nullptr;
    auto filter = Objects().Find<host::ks::FilterObject>(ks, host::ks::ObjectKind::Filter);
    if (filter == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(filter->state_mutex);
    return filter->bound_template != nullptr ? filter : nullptr;
}

}  // namespace

extern "C" {

NTSTATUS BdaInitFilter(PKSFILTER pKSFilter, const BDA_FILTER_TEMPLATE* pBdaFilterTemplate) {
    CheckPassive("BdaInitFilter");
    auto filter = Objects().Find<host::ks::FilterObject>(pKSFilter, host::ks::ObjectKind::Filter);
    if (filter == nullptr) {
        host::ks::ReportKs("BdaInitFilter of a filter kernel streaming does not know");
        return STATUS_INVALID_PARAMETER;
    }
    if (pBdaFilterTemplate == nullptr || pBdaFilterTemplate->pFilterDescriptor == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(filter->state_mutex);
    filter->bound_template = pBdaFilterTemplate;
    filter->changes_pending = false;
    filter->joined_pins.clear();
    return STATUS_SUCCESS;
}

NTSTATUS BdaStartChanges(PIRP pIrp) {
    CheckPassive("BdaStartChanges");
    auto filter = BoundFilterOf(pIrp);
    if (filter == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    std::lock_guard<std::mutex> lock(filter->state_mutex);
    filter->changes_pending = true;
    return STATUS_SUCCESS;
}

NTSTATUS BdaCheckChanges(PIRP pIrp) {
    CheckPassive("BdaCheckChanges");
    return BoundFilterOf(pIrp) == nullptr ? STATUS_INVALID_DEVICE_REQUEST : STATUS_SUCCESS;
}

NTSTATUS BdaCommitChanges(PIRP pIrp) {
    CheckPassive("BdaCommitChanges");
    auto filter = BoundFilterOf(pIrp);
    if (filter == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    std::lock_guard<std::mutex> lock(filter->state_mutex);
    filter->changes_pending = false;
    return STATUS_SUCCESS;
}

NTSTATUS BdaGetChangeState(PIRP pIrp, PBDA_CHANGE_STATE pChangeState) {
    CheckPassive("BdaGetChangeState");
    auto filter = BoundFilterOf(pIrp);
    if (filter == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    if (pChangeState == nullptr) return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(filter->state_mutex);
    *pChangeState = filter->changes_pending ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
    return STATUS_SUCCESS;
}

NTSTATUS BdaMethodCreateTopology(PIRP pIrp, PKSMETHOD pKSMethod, PVOID pvIgnored) {
    UNREFERENCED_PARAMETER(pvIgnored);
    CheckPassive("BdaMethodCreateTopology");
    auto filter = BoundFilterOf(pIrp);
    if (filter == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(pIrp);
    if (pKSMethod == nullptr ||
        stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(KSM_BDA_PIN_PAIR))
        return STATUS_INVALID_BUFFER_SIZE;
    auto* pair = reinterpret_cast<const KSM_BDA_PIN_PAIR*>(pKSMethod);
    std::lock_guard<std::mutex> lock(filter->state_mutex);
    const BDA_FILTER_TEMPLATE* bound = filter->bound_template;
    for (ULONG i = 0; i < bound->ulcPinPairs && bound->pPinPairs != nullptr; ++i) {
        const BDA_PIN_PAIRING& pairing = bound->pPinPairs[i];
        if (pairing.ulInputPin != pair->InputPinId || pairing.ulOutputPin != pair->OutputPinId)
            continue;
        std::pair<ULONG, ULONG> joined{pair->InputPinId, pair->OutputPinId};
        auto& pins = filter->joined_pins;
        if (std::find(pins.begin(), pins.end(), joined) == pins.end()) pins.push_back(joined);
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

}  // extern "C"
