// The template's node topology: eight nodes in one chain from the antenna
// input pin to the transport output pin, and the pin pairing whose joint puts
// the RF tuner on the input side and every other node on the output side.
#include "driver/filter/filter_tables.h"
#include "driver/nodes/demux_nodes.h"
#include "driver/nodes/node_properties.h"

namespace {

constexpr GUID kTunerNodeName = {
    0x1A9333B6, 0x3704, 0x4B18, {0xA6, 0xDD, 0xE1, 0x97, 0x9F, 0xC5, 0x69, 0x70}};
constexpr GUID kDemodulatorNodeName = {
    0xF65394A2, 0xA018, 0x4307, {0x8D, 0x12, 0x35, 0xAA, 0x49, 0x4A, 0x40, 0x6F}};
// The types of nodes 3, 4 and 6, which have no platform name.
constexpr GUID kNode3Type = {
    0x9EEEBD03, 0xEEA1, 0x450F, {0x96, 0xAE, 0x63, 0x3E, 0x6D, 0xE6, 0x3C, 0xCE}};
constexpr GUID kNode4Type = {
    0xC026869F, 0x7129, 0x4E71, {0x86, 0x96, 0xEC, 0x8F, 0x75, 0x29, 0x9B, 0x77}};
constexpr GUID kNode6Type = {
    0xD83EF8FC, 0xF3B8, 0x45AB, {0x8B, 0x71, 0xEC, 0xF7, 0xC3, 0x39, 0xDE, 0xB4}};

// The RF tuner node ends at connection 1: the joint between the pins' sides.
constexpr ULONG kTopologyJoints[] = {1};

}  // namespace

const KSNODE_DESCRIPTOR TunerNodeDescriptors[kTunerNodeCount] = {
    {&TunerNodeAutomation, &KSNODE_BDA_RF_TUNER, &kTunerNodeName, nullptr},
    {&DemodulatorNodeAutomation, &KSNODE_BDA_COFDM_DEMODULATOR, &kDemodulatorNodeName, nullptr},
    {&TsSelectorNodeAutomation, &KSNODE_BDA_TS_SELECTOR, nullptr, nullptr},
    {nullptr, &kNode3Type, nullptr, nullptr},
    {nullptr, &kNode4Type, nullptr, nullptr},
    {&MuxNodeAutomation, &KSNODE_BDA_PBDA_MUX, nullptr, nullptr},
    {&TableSectionNodeAutomation, &kNode6Type, nullptr, nullptr},
    {&PidFilterNodeAutomation, &KSNODE_BDA_PID_FILTER, nullptr, nullptr},
};

const KSTOPOLOGY_CONNECTION TunerConnections[kTunerConnectionCount] = {
    {KSFILTER_NODE, kAntennaPinId, 0, 0},
    {0, 0, 1, 0},
    {1, 0, 2, 1},
    {2, 1, 3, 1},
    {3, 1, 4, 1},
    {4, 1, 5, 1},
    {5, 1, 6, 1},
    {6, 1, 7, 1},
    {7, 1, KSFILTER_NODE, kTransportPinId},
};

const BDA_PIN_PAIRING TunerPinPairing = {
    kAntennaPinId,                            // ulInputPin
    kTransportPinId,                          // ulOutputPin
    1,                                        // ulcMaxInputsPerOutput
    1,                                        // ulcMinInputsPerOutput
    1,                                        // ulcMaxOutputsPerInput
    1,                                        // ulcMinOutputsPerInput
    sizeof(kTopologyJoints) / sizeof(ULONG),  // ulcTopologyJoints
    kTopologyJoints,                          // pTopologyJoints
};
