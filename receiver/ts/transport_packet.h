// MPEG-2 transport stream packets as the demodulator hands them to the bridge:
// 188 bytes, sync byte first, a 13-bit PID in bytes 1 and 2, a 4-bit continuity
// counter in byte 3.
#pragma once

#include <cstddef>
#include <cstdint>

namespace receiver {

constexpr size_t kTsPacketSize = 188;
constexpr uint64_t kTsPacketBits = kTsPacketSize * 8;
constexpr uint8_t kTsSyncByte = 0x47;
constexpr uint16_t kPatPid = 0x0000;
constexpr uint16_t kSdtPid = 0x0011;
constexpr uint16_t kNullPid = 0x1FFF;
constexpr uint16_t kPidCount = 0x2000;  // 13 bits

inline uint16_t PacketPid(const uint8_t* packet) {
    return static_cast<uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
}

}  // namespace receiver
