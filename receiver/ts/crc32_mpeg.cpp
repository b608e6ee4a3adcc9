/*
 * Computes the CRC-32/MPEG-2 checksum one byte at a time, using a 256-entry table that Crc32Mpeg
 * builds on its first call and then keeps.
 */
#include "receiver/ts/crc32_mpeg.h"

#include <array>

namespace receiver {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7;

std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
        table[byte] = crc;
    }
    return table;
}

}  // namespace

uint32_t Crc32Mpeg(const uint8_t* data, size_t size) {
    static const std::array<uint32_t, 256> table = MakeTable();
    uint32_t crc = 0xFFFFFFFFu;
    // The register's top byte, xored with the next data byte, picks the table entry; no final xor
    // follows.
    for (size_t i = 0; i < size; ++i) crc = crc << 8 ^ table[(crc >> 24 ^ data[i]) & 0xFF];
    return crc;
}

}  // namespace receiver
