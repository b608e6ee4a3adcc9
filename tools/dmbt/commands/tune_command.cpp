/*
 * Registers the tune subcommand. A run brings a session up, tunes one frequency through a tuner
 * graph, shuts the session down, and reports the outcome with the verifier's findings as text and
 * JSON.
 */
#include "tools/dmbt/commands/tune_command.h"

#include <memory>

#include "tools/dmbt/graph/channel_tune.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/session/bring_up.h"
#include "tools/dmbt/session/frequency.h"

namespace dmbt {

namespace {

int RunTune(Invocation& run, uint32_t khz) {
    Session session(run.options.session);
    BringUp(session, run.output);
    run.output.Progress("Tuning to " + FormatFrequency(khz) + "...");
    TuneOutcome outcome;
    {
        TunerGraph graph(session.device());
        outcome = TuneChannel(session, graph, khz);
    }
    const std::vector<std::string> problems = session.Shutdown();

    nlohmann::json json = TuneJson(outcome);
    json["verifier"] = problems;
    // ok needs both a lock and no verifier findings; a lock with findings fails with the
    // verifier's message instead of the no-lock reason.
    json["ok"] = outcome.locked && problems.empty();
    const std::string failure = outcome.locked ? VerifierFailure(problems) : NoLockMessage(outcome);
    return run.output.Result("Tune:\n" + TuneText(outcome, "  ") + VerifierText(problems), json,
                             failure);
}

}  // namespace

void AddTuneCommand(CommandSet& commands) {
    // Shared with the callback so the value the option parses into still exists when the command
    // runs.
    auto khz = std::make_shared<uint32_t>(0);
    CLI::App& command = commands.Add(
        "tune", "tune the receiver as the TV stack does and report the lock and the signal",
        [khz](Invocation& run) { return RunTune(run, *khz); });
    AddFrequencyOption(command, "FREQ", *khz, "the channel: kHz, or with a unit (474MHz)")
        ->required();
}

}  // namespace dmbt
