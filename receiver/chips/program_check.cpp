#include "receiver/chips/program_check.h"

#include "receiver/chips/crc16.h"

namespace receiver {

namespace {
constexpr uint8_t kLongJump = 0x02;
constexpr size_t kJumpSize = 3;
constexpr size_t kCrcSize = 2;
}  // namespace

bool ProgramCheckPasses(const uint8_t* program, size_t size) {
    if (size < kJumpSize + kCrcSize || program[0] != kLongJump) return false;
    const size_t body = size - kCrcSize;
    const size_t target = static_cast<size_t>(program[1]) << 8 | program[2];
    // The target has to be an instruction of the program: past the jump itself
    // and before the checksum.
    if (target < kJumpSize || target >= body) return false;
    const uint16_t stored = static_cast<uint16_t>(program[body] << 8 | program[body + 1]);
    return Crc16CcittFalse(program, body) == stored;
}

}  // namespace receiver
