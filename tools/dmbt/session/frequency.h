// Frequencies as a user writes them on the command line.
#pragma once

#include <cstdint>
#include <string>

namespace dmbt {

// kHz as a plain number ("474000"), or a number with a unit: "474MHz",
// "474.5 MHz", "0.474GHz", "474000kHz", "474000000Hz"; units in any case.
// Throws UsageError, quoting the text, for anything else: junk, a negative
// or zero frequency, one finer than 1 kHz, or one past 4294967295 kHz.
uint32_t ParseFrequencyKhz(const std::string& text);

// "474.000 MHz": how the tool shows a frequency.
std::string FormatFrequency(uint32_t khz);

}  // namespace dmbt
