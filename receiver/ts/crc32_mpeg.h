// CRC-32/MPEG-2 (polynomial 0x04C11DB7, initial 0xFFFFFFFF, no reflection, no
// final xor): the checksum that closes every PSI and SI section. Run over a whole
// section, its CRC included, it gives 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace receiver {

uint32_t Crc32Mpeg(const uint8_t* data, size_t size);

}  // namespace receiver
