// The filter descriptors from which Start builds the BDA filter factory.
// The pins, the node topology, the pin pairing and the automation tables join
// these descriptors when the filter itself is built; until then both describe a
// tuner filter without pins.
#include "driver/common/filter_descriptors.h"

namespace {

// Names the filter's device interface within the receiver's categories.
constexpr GUID kFilterReferenceGuid = {
    0xAF8C9F54, 0xF765, 0x42A2, {0x98, 0x57, 0x44, 0xE7, 0x41, 0xFE, 0xFF, 0x4C}};

constexpr GUID kFilterCategories[] = {
    KSCATEGORY_BDA_NETWORK_TUNER,
    KSCATEGORY_BDA_RECEIVER_COMPONENT,
};

constexpr ULONG kFilterCategoryCount = sizeof(kFilterCategories) / sizeof(kFilterCategories[0]);

// What the initial and the template descriptors share; the template adds the
// pins and the topology once the filter is built.
constexpr KSFILTER_DESCRIPTOR kTunerFilterDescriptor = {
    nullptr,                      // Dispatch
    nullptr,                      // AutomationTable
    KSFILTER_DESCRIPTOR_VERSION,  // Version
    0,                            // Flags
    &kFilterReferenceGuid,        // ReferenceGuid
    0,                            // PinDescriptorsCount
    0,                            // PinDescriptorSize
    nullptr,                      // PinDescriptors
    kFilterCategoryCount,         // CategoriesCount
    kFilterCategories,            // Categories
    0,                            // NodeDescriptorsCount
    0,                            // NodeDescriptorSize
    nullptr,                      // NodeDescriptors
    0,                            // ConnectionsCount
    nullptr,                      // Connections
    nullptr,                      // ComponentId
};

const KSFILTER_DESCRIPTOR kTemplateFilterDescriptor = kTunerFilterDescriptor;

}  // namespace

const KSFILTER_DESCRIPTOR InitialFilterDescriptor = kTunerFilterDescriptor;

const BDA_FILTER_TEMPLATE BdaFilterTemplate = {&kTemplateFilterDescriptor, 0, nullptr};
