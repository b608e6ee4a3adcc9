// The PID filter node as the platform's demultiplexer uses it: PIDs mapped
// to the transport output pin, each with the kind of content it carries, and
// unmapped again when the viewer moves on. The node is reached through the
// transport output pin, the topology's joint on that side.
#pragma once

#include <cstdint>
#include <vector>

#include "host/graph/graph.h"
#include "platform/bda.h"
#include "tools/dmbt/graph/tuner_graph.h"

namespace dmbt {

constexpr ULONG kPidFilterNode = 7;

// KSPROPERTY_BDA_PIDFILTER_MAP_PIDS of `pids`, all of `content`.
NTSTATUS MapPids(const TunerGraph& graph, MEDIA_SAMPLE_CONTENT content,
                 const std::vector<uint16_t>& pids);
// KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS of `pids`.
NTSTATUS UnmapPids(const TunerGraph& graph, const std::vector<uint16_t>& pids);

}  // namespace dmbt
