// The frame of the media center's and the vendor application's subcommands:
// a receiver brought up, its tuner filter opened as those clients open it
// (factory 0, no pins), the work, the filter closed, the machine shut down,
// and the result with what the verifier found.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "host/graph/graph.h"
#include "tools/dmbt/commands/commands.h"
#include "tools/dmbt/session/session.h"

namespace dmbt {

// What a subcommand's work reports.
struct FilterWork {
    std::string text;  // the text report
    nlohmann::json json = nlohmann::json::object();
    std::string failure;  // "" when the work succeeded
};

// Opens factory 0 of the session's device; throws std::runtime_error naming the status.
host::ks::FilterHandle OpenTunerFilter(Session& session);

// Brings a receiver up, hands `work` the session, then shuts down and prints
// the result; "verifier" and "ok" are added to the JSON.
int RunOnReceiver(Invocation& run, const std::function<FilterWork(Session&)>& work);

}  // namespace dmbt
