// The channels a scan tries: from the start of the range in steps, and the
// range's end itself, so that both ends are always tried.
//
// By default the tuner's whole band, 450 to 880 MHz, in 8 MHz steps from
// 450 MHz: 450, 458, 466, 474, 482, ... 874 MHz, then 880 MHz, the band's top
// edge. The steps follow the DMB-T/H UHF channel raster, whose centres lie
// 8 MHz apart from 474 MHz, so every channel on it is tried; a multiplex off
// the raster is found when it lies within the tuner's reach of a raster point
// (or of 880 MHz).
#pragma once

#include <cstdint>
#include <vector>

namespace dmbt {

constexpr uint32_t kScanFromKhz = 450000;
constexpr uint32_t kScanToKhz = 880000;
constexpr uint32_t kScanStepKhz = 8000;

// from, from + step, ... while below `to`, then `to`. Throws UsageError when
// `from` lies above `to` or the step is 0.
std::vector<uint32_t> ScanChannels(uint32_t from_khz, uint32_t to_khz, uint32_t step_khz);

}  // namespace dmbt
