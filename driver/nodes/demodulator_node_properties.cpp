// The COFDM demodulator node: the demodulator parameters of the device's
// tuning request (stored and read back; the acquisition finds the broadcast's
// own), signal quality and lock.
#include "driver/nodes/node_properties.h"
#include "driver/nodes/node_property_values.h"

namespace {

// The values a modulation-type set may carry; the list goes with its count to the checked set
// handler, and the read-back returns whatever the device context holds.
constexpr ULONG kModulations[] = {BDA_MOD_QPSK, BDA_MOD_16QAM, BDA_MOD_64QAM};
constexpr ULONG kFecRates[] = {BDA_BCC_RATE_1_2, BDA_BCC_RATE_2_3, BDA_BCC_RATE_3_4,
                               BDA_BCC_RATE_5_6, BDA_BCC_RATE_7_8};
// Counts come from the array sizes (3 modulations, 5 FEC rates), so adding an entry to a list also
// updates its count.
constexpr ULONG kModulationCount = sizeof(kModulations) / sizeof(ULONG);
constexpr ULONG kFecRateCount = sizeof(kFecRates) / sizeof(ULONG);

// Inner and outer FEC type: Viterbi only, nothing stored.
NTSTATUS GetFecType(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    // The answer is the same constant whatever the request or the device's state.
    UNREFERENCED_PARAMETER(Request);
    return ReturnNodeValue(Irp, Data, BDA_FEC_VITERBI);
}

// Shared by the inner and outer FEC type: only BDA_FEC_VITERBI is accepted, anything else gives
// STATUS_INVALID_PARAMETER, and neither outcome stores anything.
NTSTATUS SetFecType(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Irp);
    UNREFERENCED_PARAMETER(Request);
    return *static_cast<const ULONG*>(Data) == BDA_FEC_VITERBI ? STATUS_SUCCESS
                                                               : STATUS_INVALID_PARAMETER;
}

// The two FEC rates share one list; symbol rate, guard interval, transmission mode and spectral
// inversion are stored as given, with no list to check against.
constexpr KSPROPERTY_ITEM kDemodulatorItems[] = {
    NodeProperty(KSPROPERTY_BDA_MODULATION_TYPE, GetDeviceValue<&DeviceContext::Modulation>,
                 SetCheckedDeviceValue<&DeviceContext::Modulation, kModulations, kModulationCount>),
    NodeProperty(KSPROPERTY_BDA_INNER_FEC_TYPE, GetFecType, SetFecType),
    NodeProperty(KSPROPERTY_BDA_INNER_FEC_RATE, GetDeviceValue<&DeviceContext::InnerFecRate>,
                 SetCheckedDeviceValue<&DeviceContext::InnerFecRate, kFecRates, kFecRateCount>),
    NodeProperty(KSPROPERTY_BDA_OUTER_FEC_TYPE, GetFecType, SetFecType),
    NodeProperty(KSPROPERTY_BDA_OUTER_FEC_RATE, GetDeviceValue<&DeviceContext::OuterFecRate>,
                 SetCheckedDeviceValue<&DeviceContext::OuterFecRate, kFecRates, kFecRateCount>),
    NodeProperty(KSPROPERTY_BDA_SYMBOL_RATE, GetDeviceValue<&DeviceContext::SymbolRate>,
                 SetDeviceValue<&DeviceContext::SymbolRate>),
    NodeProperty(KSPROPERTY_BDA_GUARD_INTERVAL, GetDeviceValue<&DeviceContext::GuardInterval>,
                 SetDeviceValue<&DeviceContext::GuardInterval>),
    NodeProperty(KSPROPERTY_BDA_TRANSMISSION_MODE, GetDeviceValue<&DeviceContext::TransmissionMode>,
                 SetDeviceValue<&DeviceContext::TransmissionMode>),
    NodeProperty(KSPROPERTY_BDA_SPECTRAL_INVERSION,
                 GetDeviceValue<&DeviceContext::SpectralInversion>,
                 SetDeviceValue<&DeviceContext::SpectralInversion>),
};

// Read-only: the null set handler leaves signal quality and lock without a set.
constexpr KSPROPERTY_ITEM kDemodulatorSignalItems[] = {
    NodeProperty(KSPROPERTY_BDA_SIGNAL_QUALITY, GetSignalQuality, nullptr),
    NodeProperty(KSPROPERTY_BDA_SIGNAL_LOCKED, GetSignalLocked, nullptr),
};

// Each set's item count is derived from its array; neither set has fast I/O items.
constexpr KSPROPERTY_SET kDemodulatorNodeSets[] = {
    {&KSPROPSETID_BdaDigitalDemodulator, sizeof(kDemodulatorItems) / sizeof(KSPROPERTY_ITEM),
     kDemodulatorItems, 0, nullptr},
    {&KSPROPSETID_BdaSignalStats, sizeof(kDemodulatorSignalItems) / sizeof(KSPROPERTY_ITEM),
     kDemodulatorSignalItems, 0, nullptr},
};

}  // namespace

// Built once from both property sets.
constexpr KSAUTOMATION_TABLE DemodulatorNodeAutomation =
    NodePropertyTable(kDemodulatorNodeSets, sizeof(kDemodulatorNodeSets) / sizeof(KSPROPERTY_SET));
