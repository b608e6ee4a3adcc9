// The RF tuner node: carrier frequency and bandwidth of the device's tuning
// request, signal strength and presence.
#include "driver/nodes/node_properties.h"
#include "driver/nodes/node_property_values.h"

namespace {

// The network provider's "frequency not set".
constexpr ULONG kFrequencyNotSet = 0xFFFFFFFF;

// A value of 0 or the not-set marker succeeds without touching the stored frequency, so the last
// real frequency stays readable. For example, setting 0xFFFFFFFF after 474000 still reads back
// 474000.
NTSTATUS SetFrequency(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    DeviceContext* context = NodeRequestDevice(Irp);
    if (!context) return STATUS_UNSUCCESSFUL;
    ULONG khz = *static_cast<const ULONG*>(Data);
    if (khz != 0 && khz != kFrequencyNotSet) context->Frequency = khz;
    return STATUS_SUCCESS;
}

// Accepted and forgotten: the multiplier always reads 0.
NTSTATUS SetFrequencyMultiplier(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    UNREFERENCED_PARAMETER(Data);
    // Succeeds whenever the device is found; Data is never read, and FrequencyMultiplier keeps
    // whatever it held.
    return NodeRequestDevice(Irp) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Bandwidth is stored unchecked, so any 32-bit value is accepted; each item takes a KSP_NODE
// request and a four-byte value.
constexpr KSPROPERTY_ITEM kFrequencyFilterItems[] = {
    NodeProperty(KSPROPERTY_BDA_RF_TUNER_FREQUENCY, GetDeviceValue<&DeviceContext::Frequency>,
                 SetFrequency),
    NodeProperty(KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER,
                 GetDeviceValue<&DeviceContext::FrequencyMultiplier>, SetFrequencyMultiplier),
    NodeProperty(KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, GetDeviceValue<&DeviceContext::Bandwidth>,
                 SetDeviceValue<&DeviceContext::Bandwidth>),
};

// Both items are read-only because neither has a set handler.
constexpr KSPROPERTY_ITEM kTunerSignalItems[] = {
    NodeProperty(KSPROPERTY_BDA_SIGNAL_STRENGTH, GetSignalStrength, nullptr),
    NodeProperty(KSPROPERTY_BDA_SIGNAL_PRESENT, GetSignalLocked, nullptr),
};

// The table gives the frequency-filter set first, then signal statistics. Each count is derived
// from its array, so adding an item needs no other change.
constexpr KSPROPERTY_SET kTunerNodeSets[] = {
    {&KSPROPSETID_BdaFrequencyFilter, sizeof(kFrequencyFilterItems) / sizeof(KSPROPERTY_ITEM),
     kFrequencyFilterItems, 0, nullptr},
    {&KSPROPSETID_BdaSignalStats, sizeof(kTunerSignalItems) / sizeof(KSPROPERTY_ITEM),
     kTunerSignalItems, 0, nullptr},
};

}  // namespace

constexpr KSAUTOMATION_TABLE TunerNodeAutomation =
    NodePropertyTable(kTunerNodeSets, sizeof(kTunerNodeSets) / sizeof(KSPROPERTY_SET));
