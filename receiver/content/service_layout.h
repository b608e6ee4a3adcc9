// How a multiplex's `content` becomes the service its transport stream carries.
//
// Each multiplex carries one service, named by `content.name`. The PIDs that
// `content.pids` lists from 0x0020 to 0x1FFE, in their order and each once, lay
// it out: the first carries the service's PMT, the second its video (stream
// type 0x02), every further one an audio stream (stream type 0x04). A list
// without such a PID gives PMT 0x0100, video 0x0101 and audio 0x0102.
//
// The PAT (0x0000) and the SDT (0x0011) are carried whether listed or not;
// other PIDs below 0x0020 are not carried, and null packets (0x1FFF) always are.
//
// Identifiers: the service id (program number) is the PMT PID; the
// transport_stream_id is the frequency in units of 100 kHz (its low 16 bits),
// so that no two multiplexes of a plan share one; the original_network_id is
// kOriginalNetworkId throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "receiver/air/broadcast_plan.h"

namespace receiver {

constexpr uint16_t kOriginalNetworkId = 0x0001;
constexpr uint16_t kFirstServicePid = 0x0020;
constexpr uint16_t kDefaultPmtPid = 0x0100;
constexpr uint8_t kVideoStreamType = 0x02;  // ISO/IEC 13818-2 video
constexpr uint8_t kAudioStreamType = 0x04;  // ISO/IEC 13818-3 audio
constexpr uint8_t kDigitalTelevisionService = 0x01;

struct ElementaryStream {
    uint16_t pid = 0;
    uint8_t stream_type = 0;
};

struct ServiceLayout {
    uint16_t transport_stream_id = 0;
    uint16_t original_network_id = kOriginalNetworkId;
    uint16_t service_id = 0;
    std::string name;
    uint16_t pmt_pid = 0;
    std::vector<ElementaryStream> streams;  // video first
};

ServiceLayout LayoutOf(const Multiplex& mux);

}  // namespace receiver
