// The tables a multiplex's transport stream carries for its service, as
// complete sections (header, body, CRC-32/MPEG-2), and the packets that carry
// a section:
//   PAT (table 0x00): the service's program number and PMT PID;
//   PMT (table 0x02): its streams, no PCR (PCR PID 0x1FFF), no descriptors;
//   SDT actual (table 0x42): the service, running, with a service descriptor
//     (digital television, no provider name, the service's name).
// Every section is version 0, current, the only one of its table.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "receiver/content/service_layout.h"
#include "receiver/ts/transport_packet.h"

namespace receiver {

constexpr uint8_t kPatTableId = 0x00;
constexpr uint8_t kPmtTableId = 0x02;
constexpr uint8_t kSdtActualTableId = 0x42;
constexpr uint8_t kServiceDescriptorTag = 0x48;
// A service name longer than this is cut, at a character boundary.
constexpr size_t kMaxServiceNameBytes = 200;

using TsPacket = std::array<uint8_t, kTsPacketSize>;

std::vector<uint8_t> PatSection(const ServiceLayout& layout);
std::vector<uint8_t> PmtSection(const ServiceLayout& layout);
std::vector<uint8_t> SdtSection(const ServiceLayout& layout);

// The service name as the SDT carries it: plain when it is ASCII, otherwise
// UTF-8 behind the 0x15 character-table byte.
std::vector<uint8_t> DvbText(const std::string& text);

// The packets of `pid` that carry the section: the first with the payload unit
// start flag and a zero pointer field, the rest stuffed with 0xFF. Their
// continuity counters are 0; the stream numbers them as it sends them.
std::vector<TsPacket> Packetize(uint16_t pid, const std::vector<uint8_t>& section);

}  // namespace receiver
