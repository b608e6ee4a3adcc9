// The test an 8051 core applies before it runs a program it was loaded with:
// the bridge's boot ROM for the downloaded firmware and the demodulator for its
// microcode. A program starts with a long jump (0x02, target big-endian) to an
// address inside the program, and ends with the CRC-16/CCITT-FALSE of all the
// bytes before it, big-endian. Anything else would send the core into the weeds,
// so the chip refuses to start it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace receiver {

bool ProgramCheckPasses(const uint8_t* program, size_t size);

}  // namespace receiver
