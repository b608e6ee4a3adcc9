// Writes the list scripts/make-channel-streams.sh makes the built-in plan's
// channel streams from: one line a multiplex, fields split by tabs:
//   file  bit_rate  transport_stream_id  original_network_id  service_id
//   pmt_pid  video_pid  audio_pid  name
// with "-" for a stream the service lacks. The file is only rewritten when
// the list changes, so that the streams are made again only then.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "receiver/content/channel_streams.h"
#include "receiver/content/default_plan.h"
#include "receiver/content/service_layout.h"

namespace {

std::string PidOrNone(const receiver::ServiceLayout& layout, size_t index) {
    return index < layout.streams.size() ? std::to_string(layout.streams[index].pid) : "-";
}

std::string ChannelList() {
    std::ostringstream list;
    for (const receiver::Multiplex& mux : receiver::SyntheticBroadcastPlan().multiplexes) {
        const receiver::ServiceLayout layout = receiver::LayoutOf(mux);
        list << receiver::ChannelStreamFileName(mux) << '\t' << mux.bit_rate << '\t'
             << layout.transport_stream_id << '\t' << layout.original_network_id << '\t'
             << layout.service_id << '\t' << layout.pmt_pid << '\t' << PidOrNone(layout, 0) << '\t'
             << PidOrNone(layout, 1) << '\t' << layout.name << '\n';
    }
    return list.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: channel_list FILE\n");
        return 2;
    }
    const std::string list = ChannelList();
    std::ifstream before(argv[1], std::ios::binary);
    std::ostringstream old;
    old << before.rdbuf();
    if (before && old.str() == list) return 0;
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << list;
    out.close();
    if (!out) {
        std::fprintf(stderr, "channel_list: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
