/*
 * Derives a multiplex's ServiceLayout. The frequency gives the transport_stream_id and the content
 * gives the name. The content's PID list, filtered and deduplicated, gives the PMT PID and the
 * stream PIDs, with three default PIDs used when nothing usable is left.
 */
#include "receiver/content/service_layout.h"

#include <algorithm>

#include "receiver/ts/transport_packet.h"

namespace receiver {

namespace {
constexpr uint32_t kKhzPerTransportStreamId = 100;
}  // namespace

ServiceLayout LayoutOf(const Multiplex& mux) {
    ServiceLayout layout;
    // For example, 474000 kHz gives 4740; the cast keeps only the low 16 bits.
    layout.transport_stream_id =
        static_cast<uint16_t>(mux.frequency_khz / kKhzPerTransportStreamId);
    layout.name = mux.content.name;

    std::vector<uint16_t> pids;
    for (uint16_t pid : mux.content.pids) {
        if (pid < kFirstServicePid || pid == kNullPid) continue;
        if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
    }
    if (pids.empty()) {
        pids = {kDefaultPmtPid, static_cast<uint16_t>(kDefaultPmtPid + 1),
                static_cast<uint16_t>(kDefaultPmtPid + 2)};
    }
    layout.pmt_pid = pids[0];
    layout.service_id = pids[0];
    for (size_t i = 1; i < pids.size(); ++i) {
        // Only the second PID is video; every later one is audio.
        layout.streams.push_back({pids[i], i == 1 ? kVideoStreamType : kAudioStreamType});
    }
    return layout;
}

}  // namespace receiver
