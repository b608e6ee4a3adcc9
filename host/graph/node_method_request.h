// The input of a method sent to a node of a filter's topology, as a client
// builds it: the KSM_NODE header, then the method's own data.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/bda.h"
#include "platform/ks.h"

namespace host::ks {

// A send method on `node`, followed by `tail`; a request shorter than a
// KSM_BDA_BUFFER is padded with zeros to one, the smallest input the methods
// that take data accept.
inline std::vector<uint8_t> NodeMethodRequest(ULONG node, const GUID& set, ULONG id,
                                              const std::vector<uint8_t>& tail) {
    std::vector<uint8_t> request(sizeof(KSM_NODE), 0);
    KSM_NODE header{};
    header.Method.Set = set;
    header.Method.Id = id;
    header.Method.Flags = KSMETHOD_TYPE_SEND | KSMETHOD_TYPE_TOPOLOGY;
    header.NodeId = node;
    std::memcpy(request.data(), &header, sizeof header);
    // Byte by byte: a range insert here trips GCC 12's bounds warning.
    for (uint8_t byte : tail) request.push_back(byte);
    if (request.size() < sizeof(KSM_BDA_BUFFER)) request.resize(sizeof(KSM_BDA_BUFFER), 0);
    return request;
}

}  // namespace host::ks
