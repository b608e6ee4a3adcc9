// Transport-stream files for tests, made packet by packet and written under the
// test's temporary folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace receiver_test {

struct PacketShape {
    uint16_t pid = 0;
    uint8_t counter = 0;
    bool payload = true;
    bool adaptation = false;  // an adaptation field, with a PCR when `pcr`
    bool pcr = false;
    uint8_t mark = 0;  // fills the payload, so that packets tell apart
};

std::vector<uint8_t> MakePacket(const PacketShape& shape);
std::vector<uint8_t> MakeFile(const std::vector<PacketShape>& packets);
// Writes the bytes to `name` in the temporary folder; returns its path.
std::string WriteTempFile(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace receiver_test
