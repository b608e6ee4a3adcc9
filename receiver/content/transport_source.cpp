#include "receiver/content/transport_source.h"

#include "receiver/ts/transport_packet.h"

namespace receiver {

namespace {
// Wide enough for any time of a 64-bit clock times any bit rate.
using Wide = unsigned __int128;
constexpr uint64_t kNsPerSecond = 1000000000;
constexpr Wide kBitNsPerPacket = Wide{kTsPacketBits} * kNsPerSecond;
}  // namespace

uint64_t PacketsAiredBy(uint64_t now_ns, uint32_t bit_rate) {
    return static_cast<uint64_t>(Wide{now_ns} * bit_rate / kBitNsPerPacket);
}

uint64_t TimeAired(uint64_t packets, uint32_t bit_rate) {
    const Wide bit_ns = Wide{packets} * kBitNsPerPacket;
    return static_cast<uint64_t>((bit_ns + bit_rate - 1) / bit_rate);
}

}  // namespace receiver
