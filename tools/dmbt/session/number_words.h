// Numbers and bytes as a user writes them for the vendor application and the
// media center's requests: numbers in decimal or with 0x in hexadecimal,
// bytes always in hexadecimal ("04", "0x1a", "ff"). Each throws UsageError
// naming what was meant (`what`) and quoting the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "receiver/bridge/status_reports.h"

namespace dmbt {

uint32_t ParseNumber(const std::string& text, const std::string& what, uint64_t max = 0xFFFFFFFF);
std::vector<uint8_t> ParseHexBytes(const std::vector<std::string>& words, const std::string& what);
// "04 1a ff": how the tool shows bytes.
std::string HexBytes(const std::vector<uint8_t>& bytes);

// "KEY@TIME": a key code (a number as above) pressed at a time counted from
// the firmware's start, in seconds or with a unit: "0x0C@250ms", "12@1.5s".
receiver::KeyPress ParseKeyPress(const std::string& text);

}  // namespace dmbt
