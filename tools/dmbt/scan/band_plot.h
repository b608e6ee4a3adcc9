// The band at a glance, as an SVG picture: each channel a scan tried, its
// signal strength as a bar, and for those that locked their quality beside
// it and the names of their services above.
#pragma once

#include <string>
#include <vector>

#include "tools/dmbt/scan/service_scan.h"

namespace dmbt {

std::string BandPlotSvg(const std::vector<ScannedChannel>& channels, const std::string& title);

}  // namespace dmbt
