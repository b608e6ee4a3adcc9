/*
 * Runs the plug command by creating a session, announcing the plug, taking the unit's USB identity
 * before it settles, then letting status polling run for one virtual second. Successful, non-empty
 * status transfers are counted before and after that second. The difference goes into the plug
 * report, which is rendered as text and JSON after shutdown.
 */
#include "tools/dmbt/commands/plug_command.h"

#include <string>

#include "host/kernel/scheduler.h"
#include "receiver/usb/endpoints.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/session/bring_up.h"
#include "tools/dmbt/session/plug_report.h"

namespace dmbt {

namespace {

// Counts status-endpoint transfers that succeeded and carried data; failed or zero-length
// completions are left out.
size_t StatusReads(Session& session) {
    size_t reads = 0;
    for (const host::usb::TraceEntry& entry :
         session.machine().usb().DataTransfers(receiver::kStatusEndpoint)) {
        if (NT_SUCCESS(entry.status) && entry.actual > 0) ++reads;
    }
    return reads;
}

int RunPlug(Invocation& run) {
    const SessionOptions& options = run.options.session;
    Session session(options);
    PlugAnnounced(session, run.output);
    // The identity is taken before Settle, and the report is given these IDs rather than any read
    // later.
    receiver::UsbIdentity first = session.unit().Identity();
    session.Settle();

    // Let the status polling run for a second to show it works.
    size_t before = StatusReads(session);
    session.Run(host::Seconds(1));
    // Subtracting the earlier count keeps only the reads of that second: 3 before and 13 after
    // gives 10.
    uint32_t reports = static_cast<uint32_t>(StatusReads(session) - before);

    PlugReport report = GatherPlugReport(session, first.vendor_id, first.product_id, reports);
    // Shutdown's problems go into the report before either rendering, so both text and JSON show
    // them.
    report.problems = session.Shutdown();
    std::string failure;
    // A receiver that is not warm and started fails whatever the verifier says; otherwise the
    // verifier's problems decide.
    if (!report.warm_started) {
        failure = "the receiver did not end up warm and started";
    } else {
        failure = VerifierFailure(report.problems);
    }
    return run.output.Result(RenderText(report), RenderJson(report), failure);
}

}  // namespace

void AddPlugCommand(CommandSet& commands) {
    commands.Add("plug", "plug a receiver and bring it up through plug and play", RunPlug);
}

}  // namespace dmbt
