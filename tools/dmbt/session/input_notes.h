// What the input files of a run brought: the plan's multiplexes, and what each
// value of the .reg file means to the driver. Said before the run's work, so
// a user sees a setting that does nothing before waiting for the result.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/dmbt/report/output.h"
#include "tools/dmbt/session/driver_settings.h"
#include "tools/dmbt/session/session.h"

namespace dmbt {

// "registry" and "plan": lines on stderr, or fields of the JSON result.
void ReportInputs(const Session& session, Output& output);

std::vector<std::string> RegistryLines(const std::string& source,
                                       const std::vector<SettingNote>& notes);
nlohmann::json RegistryJson(const std::string& source, const std::vector<SettingNote>& notes);

}  // namespace dmbt
