/*
 * Starts a run's receiver: reports the inputs, announces and plugs the unit, then lets plug and
 * play settle. Plug must come before Settle, and only a warm, started unit lets the run go on.
 */
#include "tools/dmbt/session/bring_up.h"

#include <stdexcept>
#include <string>

#include "tools/dmbt/session/input_notes.h"

namespace dmbt {

void PlugAnnounced(Session& session, Output& output) {
    ReportInputs(session, output);
    const SessionOptions& options = session.options();
    output.Progress(std::string("Plugging a variant ") + std::to_string(options.variant) +
                    " receiver at " + (options.full_speed ? "full" : "high") + " speed...");
    session.Plug();
}

void BringUp(Session& session, Output& output) {
    PlugAnnounced(session, output);
    session.Settle();
    // Settle returns once plug and play goes quiet or times out, so the state must be checked
    // here.
    if (!session.WarmStarted()) {
        throw std::runtime_error(
            "the receiver did not end up warm and started; dmbt plug shows why");
    }
}

}  // namespace dmbt
