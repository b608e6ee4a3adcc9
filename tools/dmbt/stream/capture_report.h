// What `dmbt capture` says of a capture: the file, its packets, and where the
// receiver's bytes went.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "tools/dmbt/stream/stream_capture.h"

namespace dmbt {

// Why a capture failed ("" when it did not): the file could not be written,
// or no frame reached it.
std::string CaptureFailure(const CaptureResult& result);

std::string CaptureText(const CaptureResult& result);
nlohmann::json CaptureJson(const CaptureResult& result);

}  // namespace dmbt
