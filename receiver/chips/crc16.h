// CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF, no reflection, no final
// xor): the checksum that both the bridge's boot ROM and the demodulator use to
// decide whether a program they were given may run.
#pragma once

#include <cstddef>
#include <cstdint>

namespace receiver {

uint16_t Crc16CcittFalse(const uint8_t* data, size_t size);

}  // namespace receiver
