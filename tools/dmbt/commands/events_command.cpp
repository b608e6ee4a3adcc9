/*
 * Drives the media center's pending-event path on a receiver. A scenario subscribes, triggers the
 * setup GPNV method and then a MUX PID list, and after each trigger records whether the signal
 * fired and which events arrived. The --mux words are parsed into MuxEntry values before the
 * receiver comes up, so a malformed entry fails as a usage error without bringing anything up.
 * With no --mux, kDefaultMuxList is used. The recorded steps become both the text report and the
 * JSON "steps" array, and the run fails when no step delivered any event.
 */
#include "tools/dmbt/commands/events_command.h"

#include <memory>
#include <string>
#include <vector>

#include "tools/dmbt/commands/filter_run.h"
#include "tools/dmbt/graph/tuner_graph.h"
#include "tools/dmbt/media/event_report.h"
#include "tools/dmbt/media/media_center.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/session/number_words.h"

namespace dmbt {

namespace {

// A service's video PID, and an entry that ends an open dialog.
const std::vector<MuxEntry> kDefaultMuxList = {{256, 1, 0}, {701, 28112, 0}};

struct EventsArgs {
    std::vector<std::string> mux;
};

// "PID.TYPE.PROGRAM", as the driver writes the list in its debug text.
MuxEntry ParseMuxEntry(const std::string& text) {
    // Splits at the first two dots. E.g. "701.0.28112" gives first 3 and second 5, so the PID is
    // "701", the type "0" and the program "28112". A text with fewer than two dots leaves second
    // at npos and is refused.
    const size_t first = text.find('.');
    const size_t second = first == std::string::npos ? first : text.find('.', first + 1);
    if (second == std::string::npos)
        throw UsageError("--mux: \"" + text + "\" is not PID.TYPE.PROGRAM (e.g. 701.0.28112)");
    MuxEntry entry;
    // A transport stream's PIDs are 13 bits: 8191 is the largest.
    entry.pid = static_cast<uint16_t>(ParseNumber(text.substr(0, first), "--mux PID", 0x1FFF));
    // -1 is the one type taken as a negative number. Any other type goes through ParseNumber
    // bounded at 0x7FFFFFFF, and the program is bounded at 0xFFFF.
    const std::string type = text.substr(first + 1, second - first - 1);
    if (type == "-1") {
        entry.type = -1;
    } else {
        entry.type = static_cast<int32_t>(ParseNumber(type, "--mux TYPE", 0x7FFFFFFF));
    }
    entry.program =
        static_cast<uint16_t>(ParseNumber(text.substr(second + 1), "--mux PROGRAM", 0xFFFF));
    return entry;
}

FilterWork Scenario(Session& session, const std::vector<MuxEntry>& mux) {
    FilterWork work;
    // The graph and the center exist only for this scenario, so both are destroyed before
    // RunOnReceiver shuts the session down.
    TunerGraph graph(session.device());
    MediaCenter center(graph.filter());
    // Subscribing comes first so that the events raised by the two steps below reach this center;
    // Unsubscribe ends it after the last step.
    center.Subscribe();

    struct Step {
        std::string what;
        bool signalled = false;
        std::vector<DeliveredEvent> events;
    };
    std::vector<Step> steps;
    // The signal is taken before the events are fetched, so each step records both whether the
    // pending event fired for it and what it delivered.
    auto receive = [&](const std::string& what) {
        Step step;
        step.what = what;
        step.signalled = center.TakeSignal();
        step.events = center.ReceiveEvents();
        steps.push_back(std::move(step));
    };

    const uint32_t result = center.SetValue(kSetupMethod, "");
    receive(std::string("GPNV SetValue of \"") + kSetupMethod + "\" (result " +
            std::to_string(result) + ")");
    // The list is echoed in the PID.TYPE.PROGRAM form that --mux takes.
    std::string list;
    for (const MuxEntry& entry : mux)
        list += (list.empty() ? "" : " ") + std::to_string(entry.pid) + "." +
                std::to_string(entry.type) + "." + std::to_string(entry.program);
    center.SetMuxPidList(graph.transport(), mux);
    receive("MUX PID list " + list);
    center.Unsubscribe();

    nlohmann::json json_steps = nlohmann::json::array();
    work.text = "Events:\n";
    // total sums the events of both steps. Only zero events across all steps is the scenario's
    // failure; a single step without events is just reported.
    size_t total = 0;
    for (const Step& step : steps) {
        work.text += "after " + step.what + ": " +
                     (step.signalled ? "the pending event fired" : "no pending event") + "\n" +
                     EventsText(step.events);
        json_steps.push_back({{"step", step.what},
                              {"signalled", step.signalled},
                              {"events", EventsJson(step.events)}});
        total += step.events.size();
    }
    work.text += "the subscription ended; " + Counted(total, "event", "events") + " received\n";
    work.json["steps"] = json_steps;
    if (total == 0) work.failure = "no event reached the media center";
    return work;
}

int RunEvents(Invocation& run, const EventsArgs& args) {
    std::vector<MuxEntry> mux;
    for (const std::string& text : args.mux) mux.push_back(ParseMuxEntry(text));
    // Entries given on the command line replace the default list entirely rather than adding to
    // it.
    if (mux.empty()) mux = kDefaultMuxList;
    return RunOnReceiver(run, [&](Session& session) { return Scenario(session, mux); });
}

}  // namespace

void AddEventsCommand(CommandSet& commands) {
    // args is shared between the run lambda and the option bindings. CLI11 writes into it while
    // parsing, and RunEvents reads it later when the subcommand runs.
    auto args = std::make_shared<EventsArgs>();
    CLI::App& command =
        commands.Add("events", "receive the filter's pending events as the media center does",
                     [args](Invocation& run) { return RunEvents(run, *args); });
    command.add_option("--mux", args->mux,
                       "an entry of the MUX PID list, PID.TYPE.PROGRAM (default: 256.0.1 and "
                       "701.0.28112, which ends an open dialog)");
}

}  // namespace dmbt
