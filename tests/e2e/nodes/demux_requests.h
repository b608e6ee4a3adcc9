// The demultiplexing nodes of the tuner filter, reached through the transport
// output pin, and the input of a method sent to one of them.
#pragma once

#include "host/graph/node_method_request.h"
#include "platform/ks.h"

namespace e2e {

constexpr ULONG kTsSelectorNode = 2;
constexpr ULONG kMuxNode = 5;
constexpr ULONG kTableSectionNode = 6;
constexpr ULONG kPidFilterNode = 7;

using host::ks::NodeMethodRequest;

}  // namespace e2e
