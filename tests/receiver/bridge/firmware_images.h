// Images built the way a driver builds what it downloads: the 512-byte
// descriptor block, the bridge's code image, the demodulator's microcode, and
// the chunk packets that carry an image to the boot loader. Written from the
// image formats alone, so that the receiver's checks are tested against an
// independent reading of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace receiver_test {

constexpr uint16_t kImageVendorId = 0x5D2E;
constexpr uint16_t kImageProductId = 0x0B3F;
constexpr size_t kCodeImageSize = 3429;
constexpr size_t kMicrocodeSize = 262;

uint16_t Crc16(const uint8_t* data, size_t size);

// Bytes 264..267 (the presented device descriptor's ids) hold the given identity.
std::vector<uint8_t> DescriptorImage(uint16_t vendor_id = kImageVendorId,
                                     uint16_t product_id = kImageProductId);
// The presented set's high-speed and other-speed configurations, as the image holds them.
std::vector<uint8_t> ImageHighSpeedConfiguration();
std::vector<uint8_t> ImageFullSpeedConfiguration();

// An 8051 program: long jump to `target`, filler, CRC-16 of everything before it.
std::vector<uint8_t> Program(size_t size, uint16_t target);
// Recomputes the checksum after a test changed the program.
void Reseal(std::vector<uint8_t>& program);
inline std::vector<uint8_t> CodeImage() {
    return Program(kCodeImageSize, 0x0100);
}
inline std::vector<uint8_t> Microcode() {
    return Program(kMicrocodeSize, 0x0030);
}

// Chunk packets of 50 data bytes (the last one 1..50) for image 1 or 2.
std::vector<std::vector<uint8_t>> ChunkPackets(const std::vector<uint8_t>& image, int part);
std::vector<uint8_t> ChunkPacket(uint8_t code, const std::vector<uint8_t>& data);

}  // namespace receiver_test
