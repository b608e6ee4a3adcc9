// Reads the text of a broadcast plan into JSON. A number too large for any
// field (1e999) stops the reading with the field's name, the way a field out of
// range does: "broadcast plan: multiplexes[0].level_dbm: ...".
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace receiver {

// Throws std::runtime_error: "broadcast plan: not JSON: ..." or the field error.
nlohmann::json ReadPlanJson(const std::string& text);

}  // namespace receiver
