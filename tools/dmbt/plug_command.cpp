/*
 * Registers "dmbt plug". It starts a session, plugs the receiver, lets it settle and counts
 * status-endpoint reads over one more second of running. The report and the verifier's findings
 * from Shutdown then decide the exit status.
 */
#include "tools/dmbt/plug_command.h"

#include <string>

#include "host/kernel/scheduler.h"
#include "tools/dmbt/input_notes.h"
#include "tools/dmbt/plug_report.h"

namespace dmbt {

namespace {

constexpr uint8_t kStatusEndpoint = 0x8A;

// Counts successful transfers carrying data over the whole run, so RunPlug takes a difference.
size_t StatusReads(Session& session) {
    size_t reads = 0;
    for (const host::usb::TraceEntry& entry :
         session.machine().usb().DataTransfers(kStatusEndpoint)) {
        if (NT_SUCCESS(entry.status) && entry.actual > 0) ++reads;
    }
    return reads;
}

int RunPlug(Invocation& run) {
    const SessionOptions& options = run.options.session;
    Session session(options);
    ReportInputs(session, run.output);
    run.output.Progress(std::string("Plugging a variant ") + std::to_string(options.variant) +
                        " receiver at " + (options.full_speed ? "full" : "high") + " speed...");
    session.Plug();
    // The identity is read before Settle, so the report gets the IDs seen right after plugging.
    receiver::UsbIdentity first = session.unit().Identity();
    session.Settle();

    // Let the status polling run for a second to show it works.
    size_t before = StatusReads(session);
    session.Run(host::Seconds(1));
    uint32_t reports = static_cast<uint32_t>(StatusReads(session) - before);

    PlugReport report = GatherPlugReport(session, first.vendor_id, first.product_id, reports);
    report.problems = session.Shutdown();
    std::string failure;
    // A receiver that is not warm and started is reported ahead of any verifier problems.
    if (!report.warm_started) {
        failure = "the receiver did not end up warm and started";
    } else if (!report.problems.empty()) {
        failure = "the verifier found " + std::to_string(report.problems.size()) +
                  (report.problems.size() == 1 ? " problem" : " problems") + " in the run";
    }
    return run.output.Result(RenderText(report), RenderJson(report), failure);
}

}  // namespace

void AddPlugCommand(CommandSet& commands) {
    commands.Add("plug", "plug a receiver and bring it up through plug and play", RunPlug);
}

}  // namespace dmbt
