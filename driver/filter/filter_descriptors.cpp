// The two filter descriptors and the BDA template, built from the same
// constant tables: the initial descriptor has the antenna input pin alone and
// no topology; the template's descriptor has both pins, the nodes and their
// connections.
#include "driver/filter/filter_descriptors.h"

#include "driver/filter/filter_dispatch.h"
#include "driver/filter/filter_tables.h"

namespace {

// Names the filter's device interface within the receiver's categories.
constexpr GUID kFilterReferenceGuid = {
    0xAF8C9F54, 0xF765, 0x42A2, {0x98, 0x57, 0x44, 0xE7, 0x41, 0xFE, 0xFF, 0x4C}};

constexpr GUID kFilterCategories[] = {
    KSCATEGORY_BDA_NETWORK_TUNER,
    KSCATEGORY_BDA_RECEIVER_COMPONENT,
};

constexpr ULONG kFilterCategoryCount = sizeof(kFilterCategories) / sizeof(kFilterCategories[0]);

constexpr KSFILTER_DISPATCH kTunerFilterDispatch = {
    TunerFilterCreate,  // Create
    TunerFilterClose,   // Close
    nullptr,            // Process
    nullptr,            // Reset
};

}  // namespace

const KSFILTER_DESCRIPTOR InitialFilterDescriptor = {
    &kTunerFilterDispatch,        // Dispatch
    &InitialFilterAutomation,     // AutomationTable
    KSFILTER_DESCRIPTOR_VERSION,  // Version
    0,                            // Flags
    &kFilterReferenceGuid,        // ReferenceGuid
    1,                            // PinDescriptorsCount: the antenna input
    sizeof(KSPIN_DESCRIPTOR_EX),  // PinDescriptorSize
    TunerPinDescriptors,          // PinDescriptors
    kFilterCategoryCount,         // CategoriesCount
    kFilterCategories,            // Categories
    0,                            // NodeDescriptorsCount
    sizeof(KSNODE_DESCRIPTOR),    // NodeDescriptorSize
    nullptr,                      // NodeDescriptors
    0,                            // ConnectionsCount
    nullptr,                      // Connections
    nullptr,                      // ComponentId
};

const KSFILTER_DESCRIPTOR TemplateFilterDescriptor = {
    &kTunerFilterDispatch,        // Dispatch
    &TemplateFilterAutomation,    // AutomationTable
    KSFILTER_DESCRIPTOR_VERSION,  // Version
    0,                            // Flags
    &kFilterReferenceGuid,        // ReferenceGuid
    kTunerPinCount,               // PinDescriptorsCount
    sizeof(KSPIN_DESCRIPTOR_EX),  // PinDescriptorSize
    TunerPinDescriptors,          // PinDescriptors
    kFilterCategoryCount,         // CategoriesCount
    kFilterCategories,            // Categories
    kTunerNodeCount,              // NodeDescriptorsCount
    sizeof(KSNODE_DESCRIPTOR),    // NodeDescriptorSize
    TunerNodeDescriptors,         // NodeDescriptors
    kTunerConnectionCount,        // ConnectionsCount
    TunerConnections,             // Connections
    nullptr,                      // ComponentId
};

const BDA_FILTER_TEMPLATE BdaFilterTemplate = {&TemplateFilterDescriptor, 1, &TunerPinPairing};
