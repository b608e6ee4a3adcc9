// The device callbacks as the platform calls them: at PASSIVE_LEVEL, one at a
// time, with a request of the right kind, a missing dispatch entry skipped.
#include <cstdio>

#include "host/host.h"
#include "host/io/io_manager.h"
#include "host/kernel/irql.h"
#include "host/kernel/thread_state.h"
#include "host/ks/driver_call.h"
#include "host/ks/pnp_device_record.h"
#include "host/ks/pnp_irp.h"
#include "host/usb/usb_bus.h"
#include "host/verifier/verifier.h"

namespace host::ks {

// Formats the status as eight uppercase hex digits after "0x", so STATUS_PENDING (0x103) becomes
// "0x00000103"; the 16-byte buffer holds those ten characters and the terminator.
std::string StatusText(NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(status));
    return text;
}

namespace {

// D0 through D3 become "D0" to "D3" by their offset from PowerDeviceD0; any other value is shown
// as "D?" followed by its raw number, so unexpected states still appear in the history.
std::string PowerStateName(DEVICE_POWER_STATE state) {
    if (state >= PowerDeviceD0 && state <= PowerDeviceD3)
        return "D" + std::to_string(state - PowerDeviceD0);
    return "D?" + std::to_string(state);
}

}  // namespace

// Raised IRQL is only reported here, not corrected. Raising callbacks_running_ under the harness
// mutex holds back queued arrivals and departures until the matching LeaveCallback, so every
// EnterCallback must be paired with exactly one LeaveCallback.
void PnpHarness::EnterCallback() {
    KIRQL irql = CurrentIrql();
    if (irql != PASSIVE_LEVEL)
        Host::Current().verifier().Report(
            "IRQL", "a PnP callback is about to run at IRQL " + std::to_string(irql));
    ++CurrentThreadState().driver_callbacks;
    Lock lock(mutex_);
    ++callbacks_running_;
}

// Counterpart of EnterCallback: it records the event with the current virtual time and the
// record's handle, or kNoDevice for driver-wide callbacks such as DriverEntry, then reschedules
// any device work that arrived while the callback ran.
void PnpHarness::LeaveCallback(const char* name, DeviceRecord* record, const std::string& text) {
    KIRQL irql = CurrentIrql();
    if (irql != PASSIVE_LEVEL) {
        Host::Current().verifier().Report("IRQL", std::string(name) + " returned at IRQL " +
                                                      std::to_string(irql) +
                                                      ", called at PASSIVE_LEVEL");
        // Back to where the platform called it, so the next callback is not
        // blamed for this one.
        KeLowerIrql(PASSIVE_LEVEL);
    }
    --CurrentThreadState().driver_callbacks;
    Lock lock(mutex_);
    --callbacks_running_;
    history_.push_back(
        PnpEvent{Host::Current().scheduler().Now(), record ? record->handle : kNoDevice, text});
    ScheduleWorkLocked();
}

// A driver without Add counts as success; on failure the caller, HandleArrival, removes and tears
// down the device.
NTSTATUS PnpHarness::CallAdd(DeviceRecord& record) {
    const KSDEVICE_DISPATCH* dispatch = record.dispatch();
    if (dispatch == nullptr || dispatch->Add == nullptr) return STATUS_SUCCESS;
    EnterCallback();
    NTSTATUS status = dispatch->Add(record.ksdevice.get());
    LeaveCallback("Add", &record, "Add -> " + StatusText(status));
    return status;
}

// Start is given no resources: both resource lists are null in the IRP and as arguments. It runs
// with the device node's mutex held. last_start is set even without a Start handler, and Started
// becomes TRUE only on success.
NTSTATUS PnpHarness::CallStart(DeviceRecord& record) {
    const KSDEVICE_DISPATCH* dispatch = record.dispatch();
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch != nullptr && dispatch->Start != nullptr) {
        PnpIrp irp(record.fdo, IRP_MJ_PNP, IRP_MN_START_DEVICE);
        irp.stack()->Parameters.StartDevice.AllocatedResources = nullptr;
        irp.stack()->Parameters.StartDevice.AllocatedResourcesTranslated = nullptr;
        MutexHold device_mutex(&record.node->mutex);
        EnterCallback();
        status = dispatch->Start(record.ksdevice.get(), irp.get(), nullptr, nullptr);
        LeaveCallback("Start", &record, "Start -> " + StatusText(status));
    }
    record.last_start = status;
    if (NT_SUCCESS(status)) record.ksdevice->Started = TRUE;
    return status;
}

// Calling Stop on a device that never started does nothing. Started is cleared even when the
// driver has no Stop, so a later Start is allowed.
void PnpHarness::CallStop(DeviceRecord& record) {
    if (!record.ksdevice->Started) return;
    const KSDEVICE_DISPATCH* dispatch = record.dispatch();
    if (dispatch != nullptr && dispatch->Stop != nullptr) {
        PnpIrp irp(record.fdo, IRP_MJ_PNP, IRP_MN_STOP_DEVICE);
        EnterCallback();
        dispatch->Stop(record.ksdevice.get(), irp.get());
        LeaveCallback("Stop", &record, "Stop");
    }
    record.ksdevice->Started = FALSE;
}

// Only the driver's Remove callback; freeing the FDO and KSDEVICE is left to Teardown, which
// callers run next.
void PnpHarness::CallRemove(DeviceRecord& record) {
    const KSDEVICE_DISPATCH* dispatch = record.dispatch();
    if (dispatch != nullptr && dispatch->Remove != nullptr) {
        PnpIrp irp(record.fdo, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE);
        EnterCallback();
        dispatch->Remove(record.ksdevice.get(), irp.get());
        LeaveCallback("Remove", &record, "Remove");
    }
    record.ksdevice->Started = FALSE;
}

// The record stays present here; HandleDeparture decides afterwards whether Remove runs now or
// waits for open filters.
void PnpHarness::CallSurpriseRemoval(DeviceRecord& record) {
    const KSDEVICE_DISPATCH* dispatch = record.dispatch();
    if (dispatch != nullptr && dispatch->SurpriseRemoval != nullptr) {
        PnpIrp irp(record.fdo, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL);
        EnterCallback();
        dispatch->SurpriseRemoval(record.ksdevice.get(), irp.get());
        LeaveCallback("SurpriseRemoval", &record, "SurpriseRemoval");
    }
    record.ksdevice->Started = FALSE;
}

// A failed Start removes and tears the device down, so the handle stops being present and a later
// Start on it returns STATUS_NO_SUCH_DEVICE.
NTSTATUS PnpHarness::StartOrRemove(DeviceRecord& record) {
    NTSTATUS status = CallStart(record);
    if (!NT_SUCCESS(status)) RemoveAfterFailure(record);
    return status;
}

void PnpHarness::RemoveAfterFailure(DeviceRecord& record) {
    // The platform removes a device whose Add or Start failed; it was never
    // started, so there is no Stop.
    CallRemove(record);
    Teardown(record);
}

// The record is found under the harness lock, but the callback runs without it. DevicePowerState
// takes the new state whatever the driver did, because SetPower returns nothing; the history line
// reads, for example, "SetPower D3 from D0".
NTSTATUS PnpHarness::SetPower(DeviceHandle handle, DEVICE_POWER_STATE to) {
    DeviceRecord* record;
    {
        Lock lock(mutex_);
        record = FindLocked(handle);
    }
    if (record == nullptr || !record->present) return STATUS_NO_SUCH_DEVICE;
    DEVICE_POWER_STATE from = record->ksdevice->DevicePowerState;
    const KSDEVICE_DISPATCH* dispatch = record->dispatch();
    if (dispatch != nullptr && dispatch->SetPower != nullptr) {
        PnpIrp irp(record->fdo, IRP_MJ_POWER, IRP_MN_SET_POWER);
        irp.stack()->Parameters.Power.Type = DevicePowerState;
        irp.stack()->Parameters.Power.State.DeviceState = to;
        MutexHold device_mutex(&record->node->mutex);
        EnterCallback();
        dispatch->SetPower(record->ksdevice.get(), irp.get(), to, from);
        LeaveCallback("SetPower", record,
                      "SetPower " + PowerStateName(to) + " from " + PowerStateName(from));
    }
    record->ksdevice->DevicePowerState = to;
    return STATUS_SUCCESS;
}

CapabilitiesResult PnpHarness::QueryCapabilities(DeviceHandle handle) {
    CapabilitiesResult result;
    DeviceRecord* record;
    {
        Lock lock(mutex_);
        record = FindLocked(handle);
    }
    if (record == nullptr || !record->present) {
        result.status = STATUS_NO_SUCH_DEVICE;
        return result;
    }
    // The bus fills the capabilities first; the driver then sees that same structure both through
    // the IRP and as an argument, so it can adjust what the bus reported.
    Host::Current().usb().Capabilities(record->pdo, &result.capabilities);
    const KSDEVICE_DISPATCH* dispatch = record->dispatch();
    if (dispatch != nullptr && dispatch->QueryCapabilities != nullptr) {
        PnpIrp irp(record->fdo, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES);
        irp.stack()->Parameters.DeviceCapabilities.Capabilities = &result.capabilities;
        EnterCallback();
        result.status =
            dispatch->QueryCapabilities(record->ksdevice.get(), irp.get(), &result.capabilities);
        LeaveCallback("QueryCapabilities", record,
                      "QueryCapabilities -> " + StatusText(result.status));
    }
    return result;
}

// ---------------------------------------------------------------- BDA factories

NTSTATUS PnpHarness::CreateFilterFactory(PKSDEVICE device, const KSFILTER_DESCRIPTOR* initial,
                                         const BDA_FILTER_TEMPLATE* bda_template,
                                         PKSFILTERFACTORY* factory) {
    // The whole creation runs under the harness lock. The out pointer is cleared first so that
    // every failure path leaves it null.
    Lock lock(mutex_);
    if (factory != nullptr) *factory = nullptr;
    DeviceRecord* record = FindLocked(HandleOf(device));
    if (record == nullptr || !record->present || initial == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The injected failure is consumed only by a call whose arguments pass the checks above, and
    // it fails exactly one creation.
    if (fail_next_factory_) {
        fail_next_factory_ = false;
        return factory_failure_;
    }
    auto created = std::make_unique<_KSFILTERFACTORY>();
    created->device = record->node.get();
    // The index is the factory's position in the node's list: the first factory gets 0, the second
    // 1. The node owns the factory; its table entry carries no reference of its own.
    created->index = static_cast<ULONG>(record->node->factories.size());
    created->initial_descriptor = initial;
    created->bda_template = bda_template;
    objects_.Add(created.get(), ObjectKind::Factory, device);
    if (factory != nullptr) *factory = created.get();
    record->node->factories.push_back(std::move(created));
    return STATUS_SUCCESS;
}

NTSTATUS PnpHarness::UpdateFactoryCache(PKSFILTERFACTORY factory,
                                        const KSFILTER_DESCRIPTOR* descriptor) {
    Lock lock(mutex_);
    // Teardown takes factories out of the table, so a factory whose device was removed is rejected
    // here rather than written through.
    if (factory != nullptr && objects_.Contains(factory, ObjectKind::Factory)) {
        // Without a descriptor the library caches its template's.
        if (descriptor == nullptr && factory->bda_template != nullptr)
            descriptor = factory->bda_template->pFilterDescriptor;
        factory->cached_descriptor = descriptor;
        ++factory->cache_updates;
        return STATUS_SUCCESS;
    }
    Host::Current().verifier().Report(
        "ks", "BdaFilterFactoryUpdateCacheData with a factory that no present device owns");
    return STATUS_INVALID_PARAMETER;
}

// Unknown handles and records without a node give an empty list; a torn-down device keeps its node
// but has no factories left.
std::vector<FilterFactoryInfo> PnpHarness::Factories(DeviceHandle handle) const {
    Lock lock(mutex_);
    std::vector<FilterFactoryInfo> infos;
    DeviceRecord* record = FindLocked(handle);
    if (record == nullptr || !record->node) return infos;
    for (const auto& factory : record->node->factories) infos.push_back(InfoOf(*factory));
    return infos;
}

// Arms a single failure of the next factory creation; a second call before that creation only
// replaces the status.
void PnpHarness::FailNextFactoryCreation(NTSTATUS status) {
    Lock lock(mutex_);
    fail_next_factory_ = true;
    factory_failure_ = status;
}

}  // namespace host::ks
