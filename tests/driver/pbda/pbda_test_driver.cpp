// The minidriver of PbdaFilterTest: the driver's own filter context and
// pending-event handlers on a filter without pins.
#include "driver/device/device_context.h"
#include "driver/filter/filter_descriptors.h"
#include "driver/filter/filter_dispatch.h"
#include "driver/pbda/events/pending_event.h"
#include "driver/pbda/tuner_filter.h"
#include "driver/support/driver_pool.h"
#include "tests/driver/pbda/pbda_filter_fixture.h"

namespace pbda_test {

namespace {

// Gives the device a zeroed DeviceContext from the nonpaged pool, which the tuner filter's Create
// reads. A failed allocation refuses the device.
NTSTATUS DeviceAdd(PKSDEVICE Device) {
    auto* context = static_cast<DeviceContext*>(AllocateNonPaged(sizeof(DeviceContext)));
    if (!context) return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(context, sizeof(DeviceContext));
    Device->Context = context;
    return STATUS_SUCCESS;
}

// Declared ahead because DeviceStart names it before its definition below.
extern const KSFILTER_DESCRIPTOR kFilterDescriptor;

// Builds the single filter factory from kFilterDescriptor with the BDA template. The returned
// factory pointer is not kept.
NTSTATUS DeviceStart(PKSDEVICE Device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    PKSFILTERFACTORY factory = nullptr;
    return BdaCreateFilterFactoryEx(Device, &kFilterDescriptor, &BdaFilterTemplate, &factory);
}

// Frees the context that DeviceAdd made and nulls the pointer, so nothing later reads freed
// memory.
void DeviceRemove(PKSDEVICE Device, PIRP) {
    FreeNonPaged(Device->Context);
    Device->Context = nullptr;
}

// Only add, start and remove are filled in. Every other dispatch slot is left null.
const KSDEVICE_DISPATCH kDeviceDispatch = {
    DeviceAdd, DeviceStart,  nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr,   DeviceRemove, nullptr, nullptr, nullptr, nullptr, nullptr,
};
const KSDEVICE_DESCRIPTOR kDeviceDescriptor = {&kDeviceDispatch, 0, nullptr, 0, 0};

// Create and Close are the driver's own, so each opened filter gets and loses a TunerFilter
// context.
const KSFILTER_DISPATCH kFilterDispatch = {TunerFilterCreate, TunerFilterClose, nullptr, nullptr};

// The one event item is the pending event, with KSEVENTDATA as its smallest data and the driver's
// add and remove handlers.
const KSEVENT_ITEM kPendingEventItems[] = {
    {KSEVENT_BDA_EVENT_PENDINGEVENT, sizeof(KSEVENTDATA), 0, PendingEventAdd, PendingEventRemove,
     nullptr},
};
const KSEVENT_SET kEventSets[] = {
    {&KSEVENTSETID_BdaEvent, 1, kPendingEventItems},
};
// There are no properties and no methods, and there is one event set.
const KSAUTOMATION_TABLE kFilterAutomation = {
    0, sizeof(KSPROPERTY_ITEM), nullptr,    0,       sizeof(KSMETHOD_ITEM), nullptr,
    1, sizeof(KSEVENT_ITEM),    kEventSets, nullptr,
};

const GUID kCategories[] = {KSCATEGORY_BDA_NETWORK_TUNER};

// There are no pins and no nodes, and there is one category, the network tuner.
const KSFILTER_DESCRIPTOR kFilterDescriptor = {
    &kFilterDispatch,
    &kFilterAutomation,
    KSFILTER_DESCRIPTOR_VERSION,
    0,
    nullptr,
    0,
    0,
    nullptr,
    1,
    kCategories,
    0,
    0,
    nullptr,
    0,
    nullptr,
    nullptr,
};

}  // namespace

// The entry point the host's plug-and-play loads in the fixture's SetUp.
NTSTATUS PbdaTestDriverEntry(PDRIVER_OBJECT Driver, PUNICODE_STRING RegistryPath) {
    return KsInitializeDriver(Driver, RegistryPath, &kDeviceDescriptor);
}

}  // namespace pbda_test
