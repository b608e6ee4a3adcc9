/*
 * Answers topology questions about one filter instance from its own KSFILTER_DESCRIPTOR and, once
 * one is bound, the BDA template that BoundTemplate reads under the filter's state_mutex. Pin
 * lookups try the filter's own descriptor first and fall back to the template's descriptor. Node
 * lookups prefer the template's descriptor. Node control follows each relevant pin pairing along
 * the connection chain that PathBetween finds, and splits that chain at the pairing's first
 * topology joint. Array entries are found through At, which steps by the descriptor's declared
 * entry size instead of the C++ type's size.
 */
#include "host/ks/filter_topology.h"

#include <vector>

namespace host::ks {

namespace {

const GUID kWildcard{};

// Symmetric: kWildcard on either side matches anything; otherwise the two GUIDs must be equal.
bool Matches(const GUID& a, const GUID& b) {
    return IsEqualGUID(a, kWildcard) || IsEqualGUID(b, kWildcard) || IsEqualGUID(a, b);
}

// Entry `index` of a descriptor's array whose entries are `size` apart (0: their own size).
template <class T>
const T* At(const T* array, ULONG count, ULONG size, ULONG index) {
    if (array == nullptr || index >= count) return nullptr;
    // A descriptor may declare entries larger than T, so the stride is the declared size: with a
    // declared size of 96, entry 2 starts 192 bytes in, whatever sizeof(T) is.
    size_t stride = size != 0 ? size : sizeof(T);
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(array) + stride * index);
}

const KSPIN_DESCRIPTOR_EX* PinAt(const KSFILTER_DESCRIPTOR* descriptor, ULONG index) {
    if (descriptor == nullptr) return nullptr;
    return At(descriptor->PinDescriptors, descriptor->PinDescriptorsCount,
              descriptor->PinDescriptorSize, index);
}

// Used only for nodes: the bound template's filter descriptor wins when it has one, else the
// filter's own descriptor is used.
const KSFILTER_DESCRIPTOR* TopologyDescriptor(FilterObject& filter) {
    const BDA_FILTER_TEMPLATE* bound = BoundTemplate(filter);
    if (bound != nullptr && bound->pFilterDescriptor != nullptr) return bound->pFilterDescriptor;
    return filter.ks.Descriptor;
}

// The connections from the filter's input pin to its output pin, in order;
// empty when they do not join.
std::vector<ULONG> PathBetween(const KSFILTER_DESCRIPTOR* descriptor, ULONG input, ULONG output) {
    std::vector<ULONG> path;
    if (descriptor == nullptr || descriptor->Connections == nullptr) return path;
    ULONG node = KSFILTER_NODE;
    ULONG pin = input;
    // The walk starts at the filter boundary on the input pin and follows one connection per
    // round. At most ConnectionsCount + 1 rounds run, so a cycle among nodes ends in an empty path
    // instead of looping forever.
    for (ULONG steps = 0; steps <= descriptor->ConnectionsCount; ++steps) {
        bool advanced = false;
        for (ULONG i = 0; i < descriptor->ConnectionsCount; ++i) {
            const KSTOPOLOGY_CONNECTION& c = descriptor->Connections[i];
            // Leaving the filter boundary must also match the pin. Leaving an internal node, any
            // connection from it counts, so a node with several outgoing connections is followed
            // through its lowest-indexed one.
            bool from_here = c.FromNode == node && (node != KSFILTER_NODE || c.FromNodePin == pin);
            if (!from_here) continue;
            path.push_back(i);
            // Reaching the boundary ends the walk. Only the requested output pin yields a path;
            // any other pin empties the result, and other branches are not tried.
            if (c.ToNode == KSFILTER_NODE) {
                if (c.ToNodePin == output) return path;
                path.clear();
                return path;
            }
            node = c.ToNode;
            advanced = true;
            break;
        }
        // No connection leaves the current node, so the chain does not reach an output.
        if (!advanced) break;
    }
    // Also reached when the round limit runs out.
    path.clear();
    return path;
}

}  // namespace

// Only the pointer read is locked; callers then read the template without the lock.
const BDA_FILTER_TEMPLATE* BoundTemplate(FilterObject& filter) {
    std::lock_guard<std::mutex> lock(filter.state_mutex);
    return filter.bound_template;
}

// Ids below the own count come from filter.ks.Descriptor; higher ids index the template's
// descriptor with the same id. With 2 own pins and 4 template pins, id 3 is template entry 3, and
// id 4 is null because At rejects it. A null bound descriptor also gives null.
const KSPIN_DESCRIPTOR_EX* PinDescriptorOf(FilterObject& filter, ULONG pin_id) {
    const KSFILTER_DESCRIPTOR* own = filter.ks.Descriptor;
    ULONG own_count = own == nullptr ? 0 : own->PinDescriptorsCount;
    if (pin_id < own_count) return PinAt(own, pin_id);
    const BDA_FILTER_TEMPLATE* bound = BoundTemplate(filter);
    if (bound == nullptr) return nullptr;
    return PinAt(bound->pFilterDescriptor, pin_id);
}

// The larger of the two counts, not their sum, because both share one id space: 2 own and 4
// template pins give 4.
ULONG PinTypeCount(FilterObject& filter) {
    const KSFILTER_DESCRIPTOR* own = filter.ks.Descriptor;
    ULONG count = own == nullptr ? 0 : own->PinDescriptorsCount;
    const BDA_FILTER_TEMPLATE* bound = BoundTemplate(filter);
    if (bound != nullptr && bound->pFilterDescriptor != nullptr &&
        bound->pFilterDescriptor->PinDescriptorsCount > count)
        count = bound->pFilterDescriptor->PinDescriptorsCount;
    return count;
}

const KSNODE_DESCRIPTOR* NodeDescriptorOf(FilterObject& filter, ULONG node_id) {
    const KSFILTER_DESCRIPTOR* descriptor = TopologyDescriptor(filter);
    if (descriptor == nullptr) return nullptr;
    return At(descriptor->NodeDescriptors, descriptor->NodeDescriptorsCount,
              descriptor->NodeDescriptorSize, node_id);
}

// Only pairings that name pin_id as their input or output are checked. For each one, output_side
// turns on at the connection whose index equals the first joint, and the node that connection
// reaches belongs to the output side. Path 0, 3, 5 with joint 3: the node reached by 0 goes to the
// input pin, and the nodes reached by 3 and 5 go to the output pin. Without a bound template, the
// answer is false.
bool PinControlsNode(FilterObject& filter, ULONG pin_id, ULONG node_id) {
    const BDA_FILTER_TEMPLATE* bound = BoundTemplate(filter);
    if (bound == nullptr || bound->pPinPairs == nullptr) return false;
    const KSFILTER_DESCRIPTOR* descriptor = bound->pFilterDescriptor;
    for (ULONG p = 0; p < bound->ulcPinPairs; ++p) {
        const BDA_PIN_PAIRING& pairing = bound->pPinPairs[p];
        if (pin_id != pairing.ulInputPin && pin_id != pairing.ulOutputPin) continue;
        std::vector<ULONG> path = PathBetween(descriptor, pairing.ulInputPin, pairing.ulOutputPin);
        bool output_side = pairing.ulcTopologyJoints == 0 || pairing.pTopologyJoints == nullptr;
        for (ULONG connection : path) {
            if (!output_side && connection == pairing.pTopologyJoints[0]) output_side = true;
            ULONG to = descriptor->Connections[connection].ToNode;
            if (to != node_id) continue;
            ULONG controller = output_side ? pairing.ulOutputPin : pairing.ulInputPin;
            if (controller == pin_id) return true;
        }
    }
    return false;
}

// Each early return skips the later fields, so the specifier is compared only when the range gives
// both major format and subformat.
bool FormatMatchesRange(const KSDATAFORMAT& format, const KSDATARANGE& range) {
    if (IsEqualGUID(range.MajorFormat, kWildcard)) return true;
    if (!Matches(format.MajorFormat, range.MajorFormat)) return false;
    if (IsEqualGUID(range.SubFormat, kWildcard)) return true;
    return Matches(format.SubFormat, range.SubFormat) && Matches(format.Specifier, range.Specifier);
}

}  // namespace host::ks
