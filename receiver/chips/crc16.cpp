/*
 * Computes CRC-16/CCITT-FALSE without a table, most significant bit first: each byte is xored into
 * the high half of the CRC, then the CRC is shifted eight times.
 */
#include "receiver/chips/crc16.h"

namespace receiver {

uint16_t Crc16CcittFalse(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= static_cast<uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

}  // namespace receiver
