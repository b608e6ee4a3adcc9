/*
 * Gives the filter subcommands a common frame. It opens the tuner filter, and runs a piece of work
 * between bring-up and shutdown, merging the work's report with the verifier's findings.
 */
#include "tools/dmbt/commands/filter_run.h"

#include <stdexcept>
#include <vector>

#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/report/status_meaning.h"
#include "tools/dmbt/session/bring_up.h"

namespace dmbt {

host::ks::FilterHandle OpenTunerFilter(Session& session) {
    // The status starts as a failure, so the message still names a failing status if Open fails
    // without writing one.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    host::ks::FilterHandle filter = host::ks::FilterHandle::Open(session.device(), 0, &status);
    if (!NT_SUCCESS(status) || !filter.IsOpen())
        throw std::runtime_error("opening the tuner filter failed with " + ExplainedStatus(status));
    return filter;
}

int RunOnReceiver(Invocation& run, const std::function<FilterWork(Session&)>& work) {
    Session session(run.options.session);
    BringUp(session, run.output);
    FilterWork done = work(session);
    const std::vector<std::string> problems = session.Shutdown();
    done.json["verifier"] = problems;
    done.json["ok"] = done.failure.empty() && problems.empty();
    // The work's own failure takes precedence over the verifier's, and "ok" needs both to be
    // empty.
    const std::string failure = done.failure.empty() ? VerifierFailure(problems) : done.failure;
    return run.output.Result(done.text + VerifierText(problems), done.json, failure);
}

}  // namespace dmbt
