/*
 * Builds 188-byte transport packets from a PacketShape, joins them into one file image and writes
 * bytes to the scratch folder. MakeFile calls MakePacket once per shape in the order given, so
 * packet n of the file starts at byte n * 188.
 */
#include "tests/support/scratch_dir.h"
#include "tests/receiver/content/ts_files.h"

#include <gtest/gtest.h>

#include <fstream>

namespace receiver_test {

std::vector<uint8_t> MakePacket(const PacketShape& shape) {
    // Every byte starts as `mark`, so the payload and any byte not set below carry it.
    std::vector<uint8_t> packet(188, shape.mark);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>(shape.pid >> 8);
    packet[2] = static_cast<uint8_t>(shape.pid);
    // A packet without payload still has 188 bytes to fill, so it gets an adaptation field even
    // when none was asked for.
    const bool adaptation = shape.adaptation || shape.pcr || !shape.payload;
    packet[3] = static_cast<uint8_t>((adaptation ? 0x20 : 0) | (shape.payload ? 0x10 : 0) |
                                     (shape.counter & 0x0F));
    if (adaptation) {
        // Seven bytes of flags and PCR with payload; the whole packet without.
        packet[4] = shape.payload ? 7 : 183;
        packet[5] = shape.pcr ? 0x10 : 0x00;
        // The PCR bytes hold their own index, not a clock; without `pcr` they are 0xFF stuffing.
        for (size_t i = 6; i < 12; ++i) packet[i] = shape.pcr ? static_cast<uint8_t>(i) : 0xFF;
        if (!shape.payload) std::fill(packet.begin() + 12, packet.end(), 0xFF);
    }
    return packet;
}

std::vector<uint8_t> MakeFile(const std::vector<PacketShape>& packets) {
    std::vector<uint8_t> bytes;
    for (const PacketShape& shape : packets) {
        const std::vector<uint8_t> packet = MakePacket(shape);
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    return bytes;
}

std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = test_support::ScratchDir() + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace receiver_test
