/*
 * Builds the PID filter node's map and unmap requests as arrays of ULONG words and sends them as
 * node properties through the graph's transport output pin. MapPids puts the content kind and the
 * PID count ahead of the PIDs, UnmapPids only the count, and either request is padded up to the
 * size of its platform structure before it is sent.
 */
#include "tools/dmbt/graph/pid_filter_node.h"

namespace dmbt {

namespace {

// BDA_PID_MAP and BDA_PID_UNMAP end in a one-PID array: the request holds as
// many PIDs as it counts, and never less than the structure.
std::vector<ULONG> PidWords(size_t header_words, const std::vector<uint16_t>& pids,
                            size_t minimum_bytes) {
    std::vector<ULONG> words(header_words, 0);
    words.insert(words.end(), pids.begin(), pids.end());
    // An empty `pids` still yields a request of the structure's size, zero beyond the header; the
    // division rounds down to whole words.
    if (words.size() * sizeof(ULONG) < minimum_bytes) words.resize(minimum_bytes / sizeof(ULONG));
    return words;
}

NTSTATUS SetPidFilter(const TunerGraph& graph, ULONG id, const std::vector<ULONG>& words) {
    return graph.transport()
        .SetNodeProperty(kPidFilterNode, KSPROPSETID_BdaPIDFilter, id, words.data(),
                         static_cast<ULONG>(words.size() * sizeof(ULONG)))
        .status;
}

}  // namespace

NTSTATUS MapPids(const TunerGraph& graph, MEDIA_SAMPLE_CONTENT content,
                 const std::vector<uint16_t>& pids) {
    std::vector<ULONG> words = PidWords(2, pids, sizeof(BDA_PID_MAP));
    words[0] = static_cast<ULONG>(content);
    words[1] = static_cast<ULONG>(pids.size());
    return SetPidFilter(graph, KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, words);
}

NTSTATUS UnmapPids(const TunerGraph& graph, const std::vector<uint16_t>& pids) {
    std::vector<ULONG> words = PidWords(1, pids, sizeof(BDA_PID_UNMAP));
    words[0] = static_cast<ULONG>(pids.size());
    return SetPidFilter(graph, KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS, words);
}

}  // namespace dmbt
