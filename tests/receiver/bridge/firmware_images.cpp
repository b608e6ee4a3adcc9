/*
 * Builds the byte images the receiver tests download: a 512-byte block of two 256-byte sets of USB
 * descriptors (multi-byte fields little-endian), 8051 programs closed by a big-endian CRC-16, and
 * the checksummed 50-byte chunk packets that carry any image. Set chains Device, Qualifier,
 * Configuration and String, and DescriptorImage joins two sets; Program writes its checksum
 * through Reseal, which tests call again after editing a program.
 */
#include "tests/receiver/bridge/firmware_images.h"

#include <algorithm>
#include <string>

namespace receiver_test {

namespace {

// Low byte first, as USB descriptors store words: 0x0200 becomes 00 02.
void Word(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// An 18-byte device descriptor: USB 2.0, vendor class 0xFF, 64-byte control packets, string
// indexes 1 to 3 and one configuration.
std::vector<uint8_t> Device(uint16_t product_id) {
    std::vector<uint8_t> d = {18, 1};
    Word(d, 0x0200);
    d.insert(d.end(), {0xFF, 0, 0, 64});
    Word(d, kImageVendorId);
    Word(d, product_id);
    Word(d, 0x0100);
    d.insert(d.end(), {1, 2, 3, 1});
    return d;
}

std::vector<uint8_t> Qualifier() {
    std::vector<uint8_t> d = {10, 6};
    Word(d, 0x0200);
    d.insert(d.end(), {0xFF, 0, 0, 64, 1, 0});
    return d;
}

struct Endpoint {
    uint8_t address;
    uint8_t type;
    uint16_t size;
    uint8_t interval;
};

// The type is 2 for the regular configuration and 7 for the other-speed one. Interface 0 has
// alternate setting 0 with no endpoints and setting 1 with the listed endpoints, each adding a
// 7-byte descriptor.
std::vector<uint8_t> Configuration(uint8_t type, const std::vector<Endpoint>& endpoints) {
    std::vector<uint8_t> d = {9, type, 0, 0, 1, 1, 0, 0x80, 250};
    d.insert(d.end(), {9, 4, 0, 0, 0, 0xFF, 0, 0, 0});
    d.insert(d.end(), {9, 4, 0, 1, static_cast<uint8_t>(endpoints.size()), 0xFF, 0, 0, 0});
    for (const Endpoint& e : endpoints) {
        d.insert(d.end(), {7, 5, e.address, e.type});
        Word(d, e.size);
        d.push_back(e.interval);
    }
    // The total length is only known once everything is appended, so it is patched in last: 27 + 7
    // per endpoint, e.g. 76 for seven endpoints and 62 for five.
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

// Each ASCII character widens to two bytes, so "QXR" has length 8.
std::vector<uint8_t> String(const std::string& text) {
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * text.size()), 3};
    for (char c : text) Word(d, static_cast<uint8_t>(c));
    return d;
}

// A set without strings is 18 + 10 + 76 + 62 = 166 bytes; the strings add 4 + 8 + 22 + 18 = 52,
// for 218. Content over 256 bytes would be cut by the resize and lose its terminating zero.
std::vector<uint8_t> Set(uint16_t product_id, bool with_strings) {
    std::vector<uint8_t> set = Device(product_id);
    for (const auto& part :
         {Qualifier(), ImageHighSpeedConfiguration(), ImageFullSpeedConfiguration()}) {
        set.insert(set.end(), part.begin(), part.end());
    }
    if (with_strings) {
        const std::vector<uint8_t> language = {4, 3, 0x09, 0x04};
        for (const auto& part :
             {language, String("QXR"), String("USB DEVICE"), String("00000001")}) {
            set.insert(set.end(), part.begin(), part.end());
        }
    }
    set.resize(256, 0);  // the zero length byte that ends the sequence, and the fill
    return set;
}

}  // namespace

// Polynomial 0x1021, initial 0xFFFF, bits taken most significant first and no final XOR; an empty
// range gives 0xFFFF. XORing when the data bit differs from the bit shifted out feeds their XOR
// into the register.
uint16_t Crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((data[i] >> bit) & 1) != 0;
            const bool top = (crc & 0x8000) != 0;
            crc = static_cast<uint16_t>(crc << 1);
            if (in != top) crc ^= 0x1021;
        }
    }
    return crc;
}

std::vector<uint8_t> ImageHighSpeedConfiguration() {
    return Configuration(2, {{0x81, 2, 512, 0},
                             {0x01, 2, 512, 0},
                             {0x02, 2, 512, 0},
                             {0x86, 2, 512, 0},
                             {0x88, 2, 512, 0},
                             {0x0A, 2, 512, 0},
                             {0x8A, 3, 512, 11}});
}

std::vector<uint8_t> ImageFullSpeedConfiguration() {
    return Configuration(7, {{0x81, 2, 64, 0},
                             {0x01, 2, 64, 0},
                             {0x86, 2, 64, 0},
                             {0x87, 1, 1020, 1},
                             {0x0A, 2, 64, 0}});
}

// The presented set starts at 0x100, and its device descriptor keeps idVendor at offset 8 and
// idProduct at 10, so the patch overwrites the ids Set wrote.
std::vector<uint8_t> DescriptorImage(uint16_t vendor_id, uint16_t product_id) {
    std::vector<uint8_t> image = Set(0x0B30, false);
    const std::vector<uint8_t> presented = Set(kImageProductId, true);
    image.insert(image.end(), presented.begin(), presented.end());
    image[0x108] = static_cast<uint8_t>(vendor_id);
    image[0x109] = static_cast<uint8_t>(vendor_id >> 8);
    image[0x10A] = static_cast<uint8_t>(product_id);
    image[0x10B] = static_cast<uint8_t>(product_id >> 8);
    return image;
}

// The target follows the opcode high byte first. Size must be at least 5 so the jump and the
// checksum don't overlap; the filler is i * 37 + 11 truncated to a byte.
std::vector<uint8_t> Program(size_t size, uint16_t target) {
    std::vector<uint8_t> program(size);
    program[0] = 0x02;
    program[1] = static_cast<uint8_t>(target >> 8);
    program[2] = static_cast<uint8_t>(target);
    for (size_t i = 3; i < size - 2; ++i) program[i] = static_cast<uint8_t>(i * 37 + 11);
    Reseal(program);
    return program;
}

void Reseal(std::vector<uint8_t>& program) {
    const size_t body = program.size() - 2;
    const uint16_t crc = Crc16(program.data(), body);
    program[body] = static_cast<uint8_t>(crc >> 8);
    program[body + 1] = static_cast<uint8_t>(crc);
}

// Code, data length minus one (49 for a full packet), the data, then its bytes summed modulo 256:
// F0 20 gives 10.
std::vector<uint8_t> ChunkPacket(uint8_t code, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> packet = {code, static_cast<uint8_t>(data.size() - 1)};
    uint8_t sum = 0;
    for (uint8_t byte : data) {
        packet.push_back(byte);
        sum = static_cast<uint8_t>(sum + byte);
    }
    packet.push_back(sum);
    return packet;
}

// Bit 7 marks only the packet reaching the end: 3429 bytes give 68 full packets and one of 29, 262
// give 5 and one of 12, and an empty image gives none.
std::vector<std::vector<uint8_t>> ChunkPackets(const std::vector<uint8_t>& image, int part) {
    std::vector<std::vector<uint8_t>> packets;
    for (size_t offset = 0; offset < image.size(); offset += 50) {
        const size_t end = std::min(image.size(), offset + 50);
        const bool last = end == image.size();
        const uint8_t code = static_cast<uint8_t>(part | (last ? 0x80 : 0x00));
        packets.push_back(
            ChunkPacket(code, std::vector<uint8_t>(image.begin() + offset, image.begin() + end)));
    }
    return packets;
}

}  // namespace receiver_test
