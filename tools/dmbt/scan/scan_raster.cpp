#include "tools/dmbt/scan/scan_raster.h"

#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/session/frequency.h"

namespace dmbt {

std::vector<uint32_t> ScanChannels(uint32_t from_khz, uint32_t to_khz, uint32_t step_khz) {
    if (step_khz == 0) throw UsageError("--step: the step must be above 0");
    if (from_khz > to_khz) {
        throw UsageError("--from " + FormatFrequency(from_khz) + " lies above --to " +
                         FormatFrequency(to_khz));
    }
    std::vector<uint32_t> channels;
    // 64-bit, so that a step past the top of the 32-bit range ends the loop.
    for (uint64_t khz = from_khz; khz < to_khz; khz += step_khz) {
        channels.push_back(static_cast<uint32_t>(khz));
    }
    channels.push_back(to_khz);
    return channels;
}

}  // namespace dmbt
