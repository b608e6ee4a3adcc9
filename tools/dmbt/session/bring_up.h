// The start of every subcommand: what the input files brought, then the
// receiver plugged and plug and play settled.
#pragma once

#include "tools/dmbt/report/output.h"
#include "tools/dmbt/session/session.h"

namespace dmbt {

// Reports the inputs, says what is plugged, and plugs it.
void PlugAnnounced(Session& session, Output& output);

// PlugAnnounced, then lets plug and play settle. Throws std::runtime_error
// when the receiver did not end up warm with its filter factory: there is
// nothing to tune.
void BringUp(Session& session, Output& output);

}  // namespace dmbt
