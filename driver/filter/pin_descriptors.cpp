// The pins as kernel streaming sees them: the antenna input and the transport
// output, their data ranges and the output pin's allocator framing.
#include "driver/filter/filter_tables.h"
#include "driver/filter/transport_pins.h"
#include "driver/stream/transport_format.h"

namespace {

// Names the antenna input pin, as its category and as its name.
constexpr GUID kAntennaPinCategory = {
    0x870E4D6F, 0x77E7, 0x4C40, {0xAD, 0xE3, 0xBE, 0xF8, 0x70, 0x8A, 0x9D, 0x52}};
constexpr GUID kNullGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

constexpr ULONG kAntennaPinFlags = KSPIN_FLAG_FRAMES_NOT_REQUIRED_FOR_PROCESSING |
                                   KSPIN_FLAG_DO_NOT_USE_STANDARD_TRANSPORT |
                                   KSPIN_FLAG_FIXED_FORMAT;
constexpr ULONG kTransportPinFlags =
    KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING | KSPIN_FLAG_FIXED_FORMAT;
constexpr ULONG kTransportFrames = 64;

// Kernel streaming takes the ranges as pointers to writable ranges.
KS_DATARANGE_BDA_ANTENNA AntennaDataRange = {{{
    sizeof(KS_DATARANGE_BDA_ANTENNA),  // FormatSize
    0,                                 // Flags
    0,                                 // SampleSize
    0,                                 // Reserved
    KSDATAFORMAT_TYPE_BDA_ANTENNA,     // MajorFormat
    KSDATAFORMAT_SUBTYPE_NONE,         // SubFormat
    KSDATAFORMAT_SPECIFIER_NONE,       // Specifier
}}};

KS_DATARANGE_BDA_TRANSPORT TransportDataRange = {
    {{
        sizeof(KS_DATARANGE_BDA_TRANSPORT),        // FormatSize
        0,                                         // Flags
        0,                                         // SampleSize
        0,                                         // Reserved
        KSDATAFORMAT_TYPE_STREAM,                  // MajorFormat
        KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT,  // SubFormat
        KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT,      // Specifier
    }},
    {
        kTsPacketBytes,  // ulcbPhyiscalPacket
        kTsFrameBytes,   // ulcbPhyiscalFrame
        0,               // ulcbPhyiscalFrameAlignment
        0,               // AvgTimePerFrame
    },
};

const PKSDATARANGE kAntennaDataRanges[] = {&AntennaDataRange.DataRange};
const PKSDATARANGE kTransportDataRanges[] = {&TransportDataRange.DataRange};

constexpr KSPIN_INTERFACE kTransportInterfaces[] = {
    {{{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0}}},
};

// 64 frames of exactly one transport frame each, in non-paged system memory.
constexpr KSALLOCATOR_FRAMING_EX kTransportFraming = {
    1,          // CountItems
    0,          // PinFlags
    {1, 1, 0},  // OutputCompression
    0,          // PinWeight
    {{
        KSMEMORY_TYPE_KERNEL_NONPAGED,              // MemoryType
        kNullGuid,                                  // BusType
        0,                                          // MemoryFlags
        0,                                          // BusFlags
        KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY,     // Flags
        kTransportFrames,                           // Frames
        {FILE_BYTE_ALIGNMENT},                      // FileAlignment
        0,                                          // MemoryTypeWeight
        {0, 0xFFFFFFFF, 1},                         // PhysicalRange
        {{kTsFrameBytes, kTsFrameBytes, 1}, 0, 0},  // FramingRange
    }},
};

constexpr KSAUTOMATION_TABLE kEmptyPinAutomation = {
    0, sizeof(KSPROPERTY_ITEM), nullptr, 0,       sizeof(KSMETHOD_ITEM), nullptr,
    0, sizeof(KSEVENT_ITEM),    nullptr, nullptr,
};

}  // namespace

const KSPIN_DESCRIPTOR_EX TunerPinDescriptors[kTunerPinCount] = {
    {
        &AntennaPinDispatch,   // Dispatch
        &kEmptyPinAutomation,  // AutomationTable
        {
            0,                                                  // InterfacesCount
            nullptr,                                            // Interfaces
            0,                                                  // MediumsCount
            nullptr,                                            // Mediums
            sizeof(kAntennaDataRanges) / sizeof(PKSDATARANGE),  // DataRangesCount
            kAntennaDataRanges,                                 // DataRanges
            KSPIN_DATAFLOW_IN,                                  // DataFlow
            KSPIN_COMMUNICATION_BOTH,                           // Communication
            &kAntennaPinCategory,                               // Category
            &kAntennaPinCategory,                               // Name
            {0},                                                // Reserved
        },
        kAntennaPinFlags,     // Flags
        1,                    // InstancesPossible
        0,                    // InstancesNecessary
        nullptr,              // AllocatorFraming
        AntennaPinIntersect,  // IntersectHandler
    },
    {
        &TransportPinDispatch,  // Dispatch
        &kEmptyPinAutomation,   // AutomationTable
        {
            sizeof(kTransportInterfaces) / sizeof(KSPIN_INTERFACE),  // InterfacesCount
            kTransportInterfaces,                                    // Interfaces
            0,                                                       // MediumsCount
            nullptr,                                                 // Mediums
            sizeof(kTransportDataRanges) / sizeof(PKSDATARANGE),     // DataRangesCount
            kTransportDataRanges,                                    // DataRanges
            KSPIN_DATAFLOW_OUT,                                      // DataFlow
            KSPIN_COMMUNICATION_BOTH,                                // Communication
            &PINNAME_BDA_TRANSPORT,                                  // Category
            &PINNAME_BDA_TRANSPORT,                                  // Name
            {0},                                                     // Reserved
        },
        kTransportPinFlags,     // Flags
        1,                      // InstancesPossible
        1,                      // InstancesNecessary
        &kTransportFraming,     // AllocatorFraming
        TransportPinIntersect,  // IntersectHandler
    },
};
