// The filter-level automation tables: the change-transaction, topology,
// eventing, debug and GPNV methods of both descriptors, the pending event of
// the initial descriptor, and the template descriptor's own property.
#include "driver/filter/change_sync.h"
#include "driver/filter/filter_tables.h"
#include "driver/pbda/events/pending_event.h"
#include "driver/pbda/pbda_method_sets.h"
#include "driver/vendor_control/vendor_control.h"

namespace {

constexpr ULONG kMethodRequestBytes = sizeof(KSMETHOD);

constexpr KSMETHOD_ITEM kChangeSyncItems[] = {
    {KSMETHOD_BDA_START_CHANGES,
     {StartChanges},
     kMethodRequestBytes,
     0,
     nullptr,
     KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_CHECK_CHANGES,
     {CheckChanges},
     kMethodRequestBytes,
     0,
     nullptr,
     KSMETHOD_TYPE_NONE},
    {KSMETHOD_BDA_COMMIT_CHANGES,
     {CommitChanges},
     kMethodRequestBytes,
     0,
     nullptr,
     KSMETHOD_TYPE_NONE},
    // No minimum data: a request without a buffer asks for the size.
    {KSMETHOD_BDA_GET_CHANGE_STATE,
     {GetChangeState},
     kMethodRequestBytes,
     0,
     nullptr,
     KSMETHOD_TYPE_READ},
};

constexpr KSMETHOD_ITEM kDeviceConfigurationItems[] = {
    {KSMETHOD_BDA_CREATE_TOPOLOGY,
     {BdaMethodCreateTopology},
     sizeof(KSM_BDA_PIN_PAIR),
     0,
     nullptr,
     KSMETHOD_TYPE_WRITE},
};

// Both descriptors offer the same method sets, in this order.
constexpr KSMETHOD_SET kFilterMethodSets[] = {
    {&KSMETHODSETID_BdaChangeSync, sizeof(kChangeSyncItems) / sizeof(KSMETHOD_ITEM),
     kChangeSyncItems, 0, nullptr},
    {&KSMETHODSETID_BdaDeviceConfiguration,
     sizeof(kDeviceConfigurationItems) / sizeof(KSMETHOD_ITEM), kDeviceConfigurationItems, 0,
     nullptr},
    {&KSMETHODSETID_BdaEventing, kEventingMethodCount, EventingMethodItems, 0, nullptr},
    {&KSMETHODSETID_BdaDebug, kDebugMethodCount, DebugMethodItems, 0, nullptr},
    {&KSMETHODSETID_BdaGPNVService, kGPNVMethodCount, GPNVMethodItems, 0, nullptr},
};

constexpr KSEVENT_ITEM kBdaEventItems[] = {
    {KSEVENT_BDA_EVENT_PENDINGEVENT, sizeof(KSEVENTDATA), 0, PendingEventAdd, PendingEventRemove,
     nullptr},
};

constexpr KSEVENT_SET kInitialEventSets[] = {
    {&KSEVENTSETID_BdaEvent, sizeof(kBdaEventItems) / sizeof(KSEVENT_ITEM), kBdaEventItems},
};

constexpr KSPROPERTY_ITEM kTemplatePropertyItems[] = {
    {0,
     {TemplateFilterProperty},
     sizeof(KSPROPERTY),
     sizeof(ULONG),
     {TemplateFilterProperty},
     nullptr,
     0,
     nullptr,
     nullptr,
     0},
};

constexpr KSPROPERTY_SET kTemplatePropertySets[] = {
    {&kTemplateFilterPropertySet, sizeof(kTemplatePropertyItems) / sizeof(KSPROPERTY_ITEM),
     kTemplatePropertyItems, 0, nullptr},
};

constexpr ULONG kFilterMethodSetCount = sizeof(kFilterMethodSets) / sizeof(KSMETHOD_SET);

}  // namespace

// Filters are created from the initial descriptor, so the vendor control
// property set is reached through its table.
const KSAUTOMATION_TABLE InitialFilterAutomation = {
    sizeof(VendorControlPropertySets) / sizeof(KSPROPERTY_SET),  // PropertySetsCount
    sizeof(KSPROPERTY_ITEM),                                     // PropertyItemSize
    VendorControlPropertySets,                                   // PropertySets
    kFilterMethodSetCount,                                       // MethodSetsCount
    sizeof(KSMETHOD_ITEM),                                       // MethodItemSize
    kFilterMethodSets,                                           // MethodSets
    sizeof(kInitialEventSets) / sizeof(KSEVENT_SET),             // EventSetsCount
    sizeof(KSEVENT_ITEM),                                        // EventItemSize
    kInitialEventSets,                                           // EventSets
    nullptr,                                                     // Alignment
};

const KSAUTOMATION_TABLE TemplateFilterAutomation = {
    sizeof(kTemplatePropertySets) / sizeof(KSPROPERTY_SET),  // PropertySetsCount
    sizeof(KSPROPERTY_ITEM),                                 // PropertyItemSize
    kTemplatePropertySets,                                   // PropertySets
    kFilterMethodSetCount,                                   // MethodSetsCount
    sizeof(KSMETHOD_ITEM),                                   // MethodItemSize
    kFilterMethodSets,                                       // MethodSets
    0,                                                       // EventSetsCount
    sizeof(KSEVENT_ITEM),                                    // EventItemSize
    nullptr,                                                 // EventSets
    nullptr,                                                 // Alignment
};
