/*
 * Implements a BDA minidriver whose behaviour a test scripts through the shared g_script.
 * StreamDriverEntry hands the device descriptor to KsInitializeDriver. The device callbacks then
 * allocate a per-device context on Add, build the filter factory from the initial descriptor and
 * the template on the first Start, and free the context on Remove. Filter, pin, property, method
 * and event handlers append what they were asked to g_script.log and read g_script for scripted
 * statuses and values. A test therefore sets Script fields, drives requests, and reads the log.
 * FillLeadingFrame lets a test push bytes out of the transport pin.
 */
#include "tests/host/ks/ks_stream_driver.h"

#include <cstring>
#include <new>

#include "platform/usb.h"
#include "tests/host/test_driver_support.h"

namespace ks_stream {

// Read by every handler at the moment it runs, so a field a test changes takes effect on the next
// request, not retroactively.
Script g_script;

namespace {

using test_driver::Hex;
using test_driver::SyncUrb;

// Every pool allocation in this file uses this tag, and each free passes it again, so the two must
// stay the same constant.
constexpr ULONG kTag = 0x6D727453;  // "Strm"

// starts counts Start calls; it is zeroed at Add and lets only the first Start create the filter
// factory.
struct DeviceContext {
    ULONG starts;
};

// Holds the device found at create time, so FilterClose can look at that device's context after
// Remove may have cleared it.
struct FilterContext {
    PKSDEVICE device;
};

// Entries are appended in call order, so tests can compare the whole sequence of callbacks.
void Log(const std::string& text) {
    g_script.log.push_back(text);
}

// Does nothing while no observe hook is set.
void Observe(const std::string& callback) {
    if (g_script.observe) g_script.observe(callback);
}

// Appends the numeric IRQL; at PASSIVE_LEVEL (0), "filter Create" becomes "filter Create at 0".
std::string AtIrql(const std::string& text) {
    return text + " at " + std::to_string(KeGetCurrentIrql());
}

// ---------------------------------------------------------------- device

NTSTATUS DeviceAdd(PKSDEVICE device) {
    // Non-paged pool, released raw in DeviceRemove; DeviceContext is trivial, so no destructor
    // needs to run.
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(DeviceContext), kTag);
    // On failure device->Context is left untouched and the platform sees the add fail.
    if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // The empty braces value-initialize the object, which is what makes starts start at 0.
    device->Context = new (memory) DeviceContext{};
    return STATUS_SUCCESS;
}

// Declared ahead because DeviceStart needs them before their definitions further down this
// namespace.
extern const KSFILTER_DESCRIPTOR kInitialDescriptor;
extern const BDA_FILTER_TEMPLATE kTemplate;

NTSTATUS DeviceStart(PKSDEVICE device, PIRP, PCM_RESOURCE_LIST, PCM_RESOURCE_LIST) {
    auto* context = static_cast<DeviceContext*>(device->Context);
    // The post-increment compares the old count. The first Start sees 0 and goes on, leaving 1;
    // later Starts see 1 or more and succeed without building a second factory.
    if (context->starts++ != 0) return STATUS_SUCCESS;
    PKSFILTERFACTORY factory = nullptr;
    // The factory is created from the initial descriptor, which has only the antenna pin; the
    // template adds the transport pin and the topology.
    NTSTATUS status = BdaCreateFilterFactoryEx(device, &kInitialDescriptor, &kTemplate, &factory);
    if (!NT_SUCCESS(status)) return status;
    // Passes the template's filter descriptor rather than the initial one; a failure here is
    // returned as the Start status.
    return BdaFilterFactoryUpdateCacheData(factory, kTemplate.pFilterDescriptor);
}

// Only logs. The context survives until DeviceRemove frees it.
void DeviceSurpriseRemoval(PKSDEVICE, PIRP) {
    Log("SurpriseRemoval");
}

// Clearing Context after the free is what FilterClose checks to log "filter Close without device".
void DeviceRemove(PKSDEVICE device, PIRP) {
    Log("Remove");
    ExFreePoolWithTag(device->Context, kTag);
    device->Context = nullptr;
}

// ---------------------------------------------------------------- filter

NTSTATUS FilterCreate(PKSFILTER filter, PIRP) {
    // Logged before the scripted status is checked, so a refused create still shows in the log.
    Log(AtIrql("filter Create"));
    // A scripted failure returns before any allocation, leaving filter->Context unset.
    if (!NT_SUCCESS(g_script.filter_create_status)) return g_script.filter_create_status;
    void* memory = ExAllocatePoolWithTag(NonPagedPool, sizeof(FilterContext), kTag);
    if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // Placement construction of the context, with device recorded from the filter.
    auto* context = new (memory) FilterContext{KsGetDevice(filter)};
    filter->Context = context;
    // With bind_template false the filter is never bound to the template and keeps only what the
    // initial descriptor gives it.
    if (!g_script.bind_template) return STATUS_SUCCESS;
    // Binds this filter to kTemplate.
    NTSTATUS status = BdaInitFilter(filter, &kTemplate);
    // On a failed bind the context is released and cleared, so a refused create leaves nothing
    // allocated.
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(context, kTag);
        filter->Context = nullptr;
    }
    return status;
}

NTSTATUS FilterClose(PKSFILTER filter, PIRP) {
    // Context is non-null here only because create returns success just after setting it.
    auto* context = static_cast<FilterContext*>(filter->Context);
    // The device context must still be there: Remove waits for this close.
    Log(context->device->Context != nullptr ? "filter Close" : "filter Close without device");
    // Freed with the same tag it was allocated with in FilterCreate.
    ExFreePoolWithTag(context, kTag);
    filter->Context = nullptr;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- pins

std::string PinText(PKSPIN pin, const char* what) {
    // Pin 1 with "Create" gives "pin 1 Create".
    return "pin " + std::to_string(pin->Id) + " " + what;
}

// The observe hook runs first, before the filters are recorded or anything is logged.
NTSTATUS PinCreate(PKSPIN pin, PIRP irp) {
    Observe("pin Create");
    // Stores the filter reached through the request and the pin's parent filter, so tests can
    // check that the two agree.
    g_script.create_request_filter = KsGetFilterFromIrp(irp);
    g_script.create_parent_filter = KsPinGetParentFilter(pin);
    Log(AtIrql(PinText(pin, "Create")));
    return STATUS_SUCCESS;
}

// Like PinCreate, observes before logging.
NTSTATUS PinClose(PKSPIN pin, PIRP) {
    Observe("pin Close");
    Log(PinText(pin, "Close"));
    return STATUS_SUCCESS;
}

// States are logged as numbers; a step from KSSTATE_STOP (0) to KSSTATE_ACQUIRE (1) on pin 1 logs
// "pin 1 1 from 0".
NTSTATUS PinSetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    Observe("pin SetDeviceState");
    Log("pin " + std::to_string(pin->Id) + " " + std::to_string(to) + " from " +
        std::to_string(from));
    // fail_state defaults to -1, which no KSSTATE value equals. Setting it to 3 (KSSTATE_RUN)
    // fails only the step into run, returning fail_status.
    if (static_cast<int>(to) == g_script.fail_state) return g_script.fail_status;
    return STATUS_SUCCESS;
}

// Part of what a tuner's intersect handler does: the caller's range is the format.
NTSTATUS Intersect(PIRP, PKSDATARANGE range, ULONG size, ULONG buffer_size, PVOID data,
                   PULONG data_size) {
    *data_size = size;
    // *data_size was already set to the full size, so a short buffer, including a size query with
    // buffer_size 0, returns STATUS_BUFFER_OVERFLOW along with the size needed.
    if (buffer_size < size) return STATUS_BUFFER_OVERFLOW;
    // The caller's range must hold at least size bytes; it is copied verbatim as the chosen
    // format.
    std::memcpy(data, range, size);
    return STATUS_SUCCESS;
}

// Ignores the matched descriptor range and echoes the caller's range at the antenna range's size.
NTSTATUS AntennaIntersect(PVOID, PIRP irp, PKSP_PIN, PKSDATARANGE range, PKSDATARANGE,
                          ULONG buffer_size, PVOID data, PULONG data_size) {
    return Intersect(irp, range, sizeof(KS_DATARANGE_BDA_ANTENNA), buffer_size, data, data_size);
}

// Same as the antenna handler, at the transport range's size.
NTSTATUS TransportIntersect(PVOID, PIRP irp, PKSP_PIN, PKSDATARANGE range, PKSDATARANGE,
                            ULONG buffer_size, PVOID data, PULONG data_size) {
    return Intersect(irp, range, sizeof(KS_DATARANGE_BDA_TRANSPORT), buffer_size, data, data_size);
}

// ---------------------------------------------------------------- properties

NTSTATUS GetValue(PIRP irp, PKSIDENTIFIER, PVOID data) {
    // The observe hook sees "property get" before the value is read, so a hook may still change
    // g_script.value first.
    Observe("property get");
    *static_cast<ULONG*>(data) = g_script.value;
    // Reports exactly one ULONG returned, which matches the item's MinData.
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// Shared by kValue and kSetOnly, so both properties write the same g_script.value.
NTSTATUS SetValue(PIRP, PKSIDENTIFIER, PVOID data) {
    g_script.value = *static_cast<ULONG*>(data);
    return STATUS_SUCCESS;
}

NTSTATUS GetEightBytes(PIRP irp, PKSIDENTIFIER, PVOID data) {
    // Writes eight characters with no terminator, matching the item's MinData of 8.
    std::memcpy(data, "01234567", 8);
    irp->IoStatus.Information = 8;
    return STATUS_SUCCESS;
}

// Only one ULONG is written, yet Information claims 64 bytes while the item's MinData is
// sizeof(ULONG).
NTSTATUS GetOverclaim(PIRP irp, PKSIDENTIFIER, PVOID data) {
    *static_cast<ULONG*>(data) = 0x0C1A1E;
    // Information is 64, not sizeof(ULONG).
    irp->IoStatus.Information = 64;
    return STATUS_SUCCESS;
}

// The device is reached through the filter that owns the request, not through a stored context.
NTSTATUS GetUsbRead(PIRP irp, PKSIDENTIFIER, PVOID data) {
    PKSDEVICE device = KsGetDevice(KsGetFilterFromIrp(irp));
    USB_DEVICE_DESCRIPTOR descriptor{};
    URB urb{};
    // Builds a GET_DESCRIPTOR control request for the device descriptor, index 0, language 0, into
    // the local descriptor.
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                 USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &descriptor, nullptr,
                                 sizeof descriptor, nullptr);
    // Its status is kept and returned as data after the delay.
    NTSTATUS status = SyncUrb(device, &urb);
    // As a tune waits between its steps.
    LARGE_INTEGER settle;
    // Negative means relative time in 100 ns units: 10000 × 100 ns.
    settle.QuadPart = -10000;  // 1 ms
    KeDelayExecutionThread(KernelMode, FALSE, &settle);
    // The read's status goes to the log and to the caller, but the property itself succeeds
    // whatever the read returned.
    Log("usb read -> " + Hex(status));
    *static_cast<ULONG*>(data) = static_cast<ULONG>(status);
    // The caller receives the URB status as a ULONG.
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// Each instantiation is a distinct handler. GetConstant<1> answers for the initial kSharedSet and
// GetConstant<2> for the template's sets, so a reply shows which table served the request.
template <ULONG kAnswer>
NTSTATUS GetConstant(PIRP irp, PKSIDENTIFIER, PVOID data) {
    *static_cast<ULONG*>(data) = kAnswer;
    // Every instantiation reports one ULONG returned.
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// The cast is valid because the node item's MinProperty is sizeof(KSP_NODE). NodeId must be below
// kNodeCount to index node_values.
NTSTATUS GetNode(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    ULONG node = reinterpret_cast<PKSP_NODE>(request)->NodeId;
    // Node requests arrive through a pin, and the log names it, for example "node 3 get via pin
    // 1".
    Log("node " + std::to_string(node) + " get via pin " +
        std::to_string(KsGetPinFromIrp(irp)->Id));
    *static_cast<ULONG*>(data) = g_script.node_values[node];
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// Mirrors GetNode, storing the caller's ULONG for that node.
NTSTATUS SetNode(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    ULONG node = reinterpret_cast<PKSP_NODE>(request)->NodeId;
    Log("node " + std::to_string(node) + " set via pin " +
        std::to_string(KsGetPinFromIrp(irp)->Id));
    g_script.node_values[node] = *static_cast<ULONG*>(data);
    return STATUS_SUCCESS;
}

// Field order: id, get handler, MinProperty, MinData, set handler, then unused values, relations
// and support. Entries follow the ids kValue to kUsbRead, and their count of 5 is repeated in
// kInitialPropertySets.
const KSPROPERTY_ITEM kFilterItems[] = {
    {kValue,
     {GetValue},
     sizeof(KSPROPERTY),
     sizeof(ULONG),
     {SetValue},
     nullptr,
     0,
     nullptr,
     nullptr,
     0},
    {kEightBytes,
     {GetEightBytes},
     sizeof(KSPROPERTY),
     8,
     {nullptr},
     nullptr,
     0,
     nullptr,
     nullptr,
     0},
    {kSetOnly,
     {nullptr},
     sizeof(KSPROPERTY),
     sizeof(ULONG),
     {SetValue},
     nullptr,
     0,
     nullptr,
     nullptr,
     0},
    {kOverclaim,
     {GetOverclaim},
     sizeof(KSPROPERTY),
     sizeof(ULONG),
     {nullptr},
     nullptr,
     0,
     nullptr,
     nullptr,
     0},
    {kUsbRead,
     {GetUsbRead},
     sizeof(KSPROPERTY),
     sizeof(ULONG),
     {nullptr},
     nullptr,
     0,
     nullptr,
     nullptr,
     0},
};
// The kSharedSet item of the initial table, answering 1.
const KSPROPERTY_ITEM kOwnSharedItems[] = {
    {0,
     {GetConstant<1>},
     sizeof(KSPROPERTY),
     sizeof(ULONG),
     {nullptr},
     nullptr,
     0,
     nullptr,
     nullptr,
     0},
};
// The kSharedSet item of the template table, answering 2 for the same set and id.
const KSPROPERTY_ITEM kTemplateSharedItems[] = {
    {0,
     {GetConstant<2>},
     sizeof(KSPROPERTY),
     sizeof(ULONG),
     {nullptr},
     nullptr,
     0,
     nullptr,
     nullptr,
     0},
};
// The single kTemplateSet item; it also answers 2.
const KSPROPERTY_ITEM kTemplateItems[] = {
    {0,
     {GetConstant<2>},
     sizeof(KSPROPERTY),
     sizeof(ULONG),
     {nullptr},
     nullptr,
     0,
     nullptr,
     nullptr,
     0},
};
// Node properties need a KSP_NODE request so the handlers can read NodeId.
const KSPROPERTY_ITEM kNodeItems[] = {
    {0, {GetNode}, sizeof(KSP_NODE), sizeof(ULONG), {SetNode}, nullptr, 0, nullptr, nullptr, 0},
};

// ---------------------------------------------------------------- methods

NTSTATUS StartChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    // Each change-sync handler just forwards its request to the BDA library's matching change
    // call.
    return BdaStartChanges(irp);
}
NTSTATUS CheckChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    return BdaCheckChanges(irp);
}
NTSTATUS CommitChanges(PIRP irp, PKSIDENTIFIER, PVOID) {
    return BdaCommitChanges(irp);
}
NTSTATUS GetChangeState(PIRP irp, PKSIDENTIFIER, PVOID data) {
    // A call with no output buffer is treated as a size query and reports one ULONG.
    if (data == nullptr) {
        // A size query answered by the handler itself.
        irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_MORE_ENTRIES;
    }
    // state is written to the caller only when BdaGetChangeState succeeds.
    BDA_CHANGE_STATE state = BDA_CHANGES_COMPLETE;
    NTSTATUS status = BdaGetChangeState(irp, &state);
    if (!NT_SUCCESS(status)) return status;
    *static_cast<ULONG*>(data) = state;
    irp->IoStatus.Information = sizeof(ULONG);
    return status;
}

// Doubles the caller's buffer in place, for example 21 becomes 42.
NTSTATUS Double(PIRP irp, PKSIDENTIFIER, PVOID data) {
    Observe("method");
    *static_cast<ULONG*>(data) *= 2;
    irp->IoStatus.Information = sizeof(ULONG);
    return STATUS_SUCCESS;
}

// Field order: id, handler, MinMethod, MinData, support, flags. GET_CHANGE_STATE has MinData 0,
// which lets a call with no buffer reach the size-query branch of GetChangeState.
const KSMETHOD_ITEM kChangeSyncItems[] = {
    {KSMETHOD_BDA_START_CHANGES, {StartChanges}, sizeof(KSMETHOD), 0, nullptr, KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_CHECK_CHANGES, {CheckChanges}, sizeof(KSMETHOD), 0, nullptr, KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_COMMIT_CHANGES,
     {CommitChanges},
     sizeof(KSMETHOD),
     0,
     nullptr,
     KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_GET_CHANGE_STATE,
     {GetChangeState},
     sizeof(KSMETHOD),
     0,
     nullptr,
     KSMETHOD_TYPE_READ},
};
// Topology creation is handled entirely by the BDA library's handler, which takes a
// KSM_BDA_PIN_PAIR.
const KSMETHOD_ITEM kConfigurationItems[] = {
    {KSMETHOD_BDA_CREATE_TOPOLOGY,
     {BdaMethodCreateTopology},
     sizeof(KSM_BDA_PIN_PAIR),
     0,
     nullptr,
     KSMETHOD_TYPE_WRITE},
};
// KSMETHOD_TYPE_MODIFY makes the ULONG buffer both input and output, as Double needs.
const KSMETHOD_ITEM kTestMethodItems[] = {
    {0, {Double}, sizeof(KSMETHOD), sizeof(ULONG), nullptr, KSMETHOD_TYPE_MODIFY},
};

// ---------------------------------------------------------------- events

NTSTATUS AddEvent(PIRP irp, PKSEVENTDATA data, PKSEVENT_ENTRY entry) {
    // Records the entry before the default handler runs, so added_entry is set even when the
    // default add fails.
    Log(AtIrql("event add"));
    g_script.added_entry = entry;
    return KsDefaultAddEventHandler(irp, data, entry);
}

VOID RemoveEvent(PFILE_OBJECT file, PKSEVENT_ENTRY entry) {
    // Logs whether the file object's object matches the entry's object.
    Log(AtIrql("event remove") +
        (KsGetObjectFromFileObject(file) == entry->Object ? " of its object" : " elsewhere"));
    // The hook runs while the entry is still linked.
    if (g_script.on_remove) g_script.on_remove();
    // As a driver waits for a signalling that runs on another processor.
    KEVENT done;
    // Created already signalled, so the wait below returns at once; it puts a real wait call
    // inside the remove handler without blocking.
    KeInitializeEvent(&done, NotificationEvent, TRUE);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // Unlinking comes last, after the hook and the wait.
    RemoveEntryList(&entry->ListEntry);
}

// kDriverEvent asks for kEventExtraBytes extra bytes per entry. kDefaultEvent has no handlers, so
// the platform's defaults serve it.
const KSEVENT_ITEM kEventItems[] = {
    {kDriverEvent, sizeof(KSEVENTDATA), kEventExtraBytes, AddEvent, RemoveEvent, nullptr},
    {kDefaultEvent, sizeof(KSEVENTDATA), 0, nullptr, nullptr, nullptr},
};

// ---------------------------------------------------------------- tables

const KSPROPERTY_SET kInitialPropertySets[] = {
    {&kFilterSet, 5, kFilterItems, 0, nullptr},
    {&kSharedSet, 1, kOwnSharedItems, 0, nullptr},
};
// Each count must equal its item array's length: 4, 1 and 1.
const KSMETHOD_SET kMethodSets[] = {
    {&KSMETHODSETID_BdaChangeSync, 4, kChangeSyncItems, 0, nullptr},
    {&KSMETHODSETID_BdaDeviceConfiguration, 1, kConfigurationItems, 0, nullptr},
    {&kTestMethodSet, 1, kTestMethodItems, 0, nullptr},
};
// Both event items, served at filter level.
const KSEVENT_SET kEventSets[] = {
    {&kTestEventSet, 2, kEventItems},
};
// Set counts 2, 3 and 1 must match the three set arrays above.
const KSAUTOMATION_TABLE kInitialAutomation = {
    2, sizeof(KSPROPERTY_ITEM), kInitialPropertySets, 3,      sizeof(KSMETHOD_ITEM), kMethodSets,
    1, sizeof(KSEVENT_ITEM),    kEventSets,           nullptr};

// Reuses kSharedSet with a handler answering 2 instead of 1.
const KSPROPERTY_SET kTemplatePropertySets[] = {
    {&kTemplateSet, 1, kTemplateItems, 0, nullptr},
    {&kSharedSet, 1, kTemplateSharedItems, 0, nullptr},
};
// Properties only; the template adds no methods or events.
const KSAUTOMATION_TABLE kTemplateAutomation = {
    2, sizeof(KSPROPERTY_ITEM), kTemplatePropertySets, 0, 0, nullptr, 0, 0, nullptr, nullptr};

// The only node property set, for nodes given kNodeAutomation.
const KSPROPERTY_SET kNodePropertySets[] = {
    {&kNodeSet, 1, kNodeItems, 0, nullptr},
};
// The same event items as the filter, now served on nodes.
const KSEVENT_SET kNodeEventSets[] = {
    {&kTestEventSet, 2, kEventItems},
};
// Attached only to nodes 0 and 1.
const KSAUTOMATION_TABLE kNodeAutomation = {
    1, sizeof(KSPROPERTY_ITEM), kNodePropertySets, 0,      0, nullptr,
    1, sizeof(KSEVENT_ITEM),    kNodeEventSets,    nullptr};

// FormatSize carries the whole derived structure's size, not sizeof(KSDATARANGE).
KSDATARANGE Range(ULONG size, const GUID& major, const GUID& sub, const GUID& specifier) {
    KSDATARANGE range{};
    range.FormatSize = size;
    range.MajorFormat = major;
    range.SubFormat = sub;
    range.Specifier = specifier;
    return range;
}

// Not const, because the range arrays hold non-const PKSDATARANGE pointers to it.
KS_DATARANGE_BDA_ANTENNA g_antenna_range = {
    Range(sizeof(KS_DATARANGE_BDA_ANTENNA), KSDATAFORMAT_TYPE_BDA_ANTENNA,
          KSDATAFORMAT_SUBTYPE_NONE, KSDATAFORMAT_SPECIFIER_NONE)};
// Transport info: 188-byte packets in 752-byte frames, that is 4 × 188, matching the 752-byte
// framing below.
KS_DATARANGE_BDA_TRANSPORT g_transport_range = {
    Range(sizeof(KS_DATARANGE_BDA_TRANSPORT), KSDATAFORMAT_TYPE_STREAM,
          KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT, KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT),
    {188, 752, 0, 0}};
// Each pin offers exactly one data range.
const PKSDATARANGE kAntennaRanges[] = {reinterpret_cast<PKSDATARANGE>(&g_antenna_range)};
const PKSDATARANGE kTransportRanges[] = {reinterpret_cast<PKSDATARANGE>(&g_transport_range)};

// Both pins share this dispatch, which sets only Create, Close and SetDeviceState.
const KSPIN_DISPATCH kPinDispatch = {PinCreate,         PinClose, nullptr, nullptr, nullptr,
                                     PinSetDeviceState, nullptr,  nullptr, nullptr, nullptr};
// The filter has Create and Close only, with no process or reset callback.
const KSFILTER_DISPATCH kFilterDispatch = {FilterCreate, FilterClose, nullptr, nullptr};

// Pin 0: one instance possible, none required, no framing of its own.
const KSPIN_DESCRIPTOR_EX kAntennaPin = {&kPinDispatch,
                                         nullptr,
                                         {0,
                                          nullptr,
                                          0,
                                          nullptr,
                                          1,
                                          kAntennaRanges,
                                          KSPIN_DATAFLOW_IN,
                                          KSPIN_COMMUNICATION_BOTH,
                                          nullptr,
                                          nullptr,
                                          {0}},
                                         KSPIN_FLAG_FIXED_FORMAT,
                                         1,
                                         0,
                                         nullptr,
                                         AntennaIntersect};
// Pin 1: one instance possible and one required, using the mutable g_transport_framing, so a
// test's edits apply to pins created afterwards.
const KSPIN_DESCRIPTOR_EX kTransportPin = {
    &kPinDispatch,
    nullptr,
    {0,
     nullptr,
     0,
     nullptr,
     1,
     kTransportRanges,
     KSPIN_DATAFLOW_OUT,
     KSPIN_COMMUNICATION_BOTH,
     nullptr,
     nullptr,
     {0}},
    KSPIN_FLAG_FIXED_FORMAT | KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING,
    1,
    1,
    &g_transport_framing,
    TransportIntersect};
// The initial filter exposes only pin 0; the template's indices 0 and 1 are the pin ids used by
// kPairings and kConnections.
const KSPIN_DESCRIPTOR_EX kInitialPins[] = {kAntennaPin};
const KSPIN_DESCRIPTOR_EX kTemplatePins[] = {kAntennaPin, kTransportPin};

// Only nodes 0 and 1 carry properties and events; nodes 3, 4 and 6 have no type.
const KSNODE_DESCRIPTOR kNodes[kNodeCount] = {
    {&kNodeAutomation, &KSNODE_BDA_RF_TUNER, nullptr, nullptr},
    {&kNodeAutomation, &KSNODE_BDA_COFDM_DEMODULATOR, nullptr, nullptr},
    {nullptr, &KSNODE_BDA_TS_SELECTOR, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, &KSNODE_BDA_PBDA_MUX, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
    {nullptr, &KSNODE_BDA_PID_FILTER, nullptr, nullptr},
};
// One chain: filter pin 0 into node 0, through nodes 1 to 7, then out to filter pin 1. Connection
// 1 is node 0 to node 1.
const KSTOPOLOGY_CONNECTION kConnections[] = {
    {KSFILTER_NODE, 0, 0, 0},
    {0, 0, 1, 0},
    {1, 0, 2, 1},
    {2, 1, 3, 1},
    {3, 1, 4, 1},
    {4, 1, 5, 1},
    {5, 1, 6, 1},
    {6, 1, 7, 1},
    {7, 1, KSFILTER_NODE, 1},
};
// Indexes kConnections; connection 1 splits node 0 from nodes 1 to 7.
const ULONG kJoints[] = {1};
// Input pin 0 and output pin 1, one to one in both directions, with one joint.
const BDA_PIN_PAIRING kPairings[] = {{0, 1, 1, 1, 1, 1, 1, kJoints}};

// One pin and no nodes or connections; the template supplies those.
const KSFILTER_DESCRIPTOR kInitialDescriptor = {&kFilterDispatch,
                                                &kInitialAutomation,
                                                KSFILTER_DESCRIPTOR_VERSION,
                                                0,
                                                nullptr,
                                                1,
                                                sizeof(KSPIN_DESCRIPTOR_EX),
                                                kInitialPins,
                                                0,
                                                nullptr,
                                                0,
                                                0,
                                                nullptr,
                                                0,
                                                nullptr,
                                                nullptr};
// The 9 must equal kConnections' length, and the node count uses kNodeCount.
const KSFILTER_DESCRIPTOR kTemplateDescriptor = {&kFilterDispatch,
                                                 &kTemplateAutomation,
                                                 KSFILTER_DESCRIPTOR_VERSION,
                                                 0,
                                                 nullptr,
                                                 2,
                                                 sizeof(KSPIN_DESCRIPTOR_EX),
                                                 kTemplatePins,
                                                 0,
                                                 nullptr,
                                                 kNodeCount,
                                                 sizeof(KSNODE_DESCRIPTOR),
                                                 kNodes,
                                                 9,
                                                 kConnections,
                                                 nullptr};
// One pairing.
const BDA_FILTER_TEMPLATE kTemplate = {&kTemplateDescriptor, 1, kPairings};

// Starts from a zeroed dispatch so every callback left unset is null.
const KSDEVICE_DISPATCH kDeviceDispatch = [] {
    KSDEVICE_DISPATCH dispatch{};
    dispatch.Add = DeviceAdd;
    dispatch.Start = DeviceStart;
    dispatch.SurpriseRemoval = DeviceSurpriseRemoval;
    dispatch.Remove = DeviceRemove;
    return dispatch;
}();
// Only the dispatch is given; there are no pin or filter descriptors at device level.
const KSDEVICE_DESCRIPTOR kDeviceDescriptor = {&kDeviceDispatch, 0, nullptr, 0, 0};

}  // namespace

const KS_DATARANGE_BDA_ANTENNA& AntennaRange() {
    return g_antenna_range;
}

const KS_DATARANGE_BDA_TRANSPORT& TransportRange() {
    return g_transport_range;
}

// One framing item: 4 non-paged system-memory frames of exactly 752 bytes each, with byte
// alignment.
KSALLOCATOR_FRAMING_EX g_transport_framing = {1,
                                              0,
                                              {1, 1, 0},
                                              0,
                                              {{KSMEMORY_TYPE_KERNEL_NONPAGED,
                                                {},
                                                0,
                                                0,
                                                KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY,
                                                4,
                                                {FILE_BYTE_ALIGNMENT},
                                                0,
                                                {0, 0xFFFFFFFF, 1},
                                                {{752, 752, 1}, 0, 0}}}};

// Hands the device descriptor to KsInitializeDriver and returns its status unchanged.
NTSTATUS StreamDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
    return KsInitializeDriver(driver, registry_path, &kDeviceDescriptor);
}

// Takes the leading edge locked; a null pointer means no frame is queued, and 0 is returned.
ULONG FillLeadingFrame(PKSPIN pin, const uint8_t* data, ULONG length, bool eject) {
    PKSSTREAM_POINTER pointer =
        KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
    if (pointer == nullptr) return 0;
    // Bounded by the frame: 1000 bytes offered to 752 remaining copies 752.
    ULONG count = length < pointer->OffsetOut.Remaining ? length : pointer->OffsetOut.Remaining;
    std::memcpy(pointer->OffsetOut.Data, data, count);
    // Advances the output offset by count and the input by 0, then unlocks, ejecting the frame
    // when asked.
    KsStreamPointerAdvanceOffsetsAndUnlock(pointer, 0, count, eject ? TRUE : FALSE);
    return count;
}

}  // namespace ks_stream
