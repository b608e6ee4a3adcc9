// The media center's events as the tool shows them: each record's id, kind
// and data (an MMI-open record decoded, a debug text as text).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/dmbt/media/media_center.h"

namespace dmbt {

// "  event 1   MMI open: dialog 1, request 0, type {...}, url ...\n" per record.
std::string EventsText(const std::vector<DeliveredEvent>& events);
nlohmann::json EventsJson(const std::vector<DeliveredEvent>& events);

}  // namespace dmbt
