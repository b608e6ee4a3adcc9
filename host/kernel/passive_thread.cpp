/*
 * Runs a caller's body on a new std::thread that the concurrent-mode scheduler counts as one of
 * its passive threads, then checks that the thread ends at PASSIVE_LEVEL with no critical region
 * or mutex held. The count rises before the thread exists and falls only after the body and that
 * check, so the lane moves virtual time only while the thread waits. Join counts the joiner as
 * blocked through WhileBlocked.
 */
#include "host/kernel/passive_thread.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "host/host.h"
#include "host/kernel/scheduler.h"
#include "host/kernel/thread_state.h"
#include "host/verifier/verifier.h"

namespace host {

namespace {

// A thread ends as it began: at PASSIVE_LEVEL, outside any critical region,
// holding no mutex.
void CheckThreadEndsClean() {
    ThreadState& state = CurrentThreadState();
    if (state.irql == PASSIVE_LEVEL && state.critical_regions == 0 && state.mutexes_held == 0)
        return;
    Host::Current().verifier().Report(
        "IRQL", "a passive thread ends at IRQL " + std::to_string(state.irql) + " with " +
                    std::to_string(state.critical_regions) + " critical region(s) and " +
                    std::to_string(state.mutexes_held) + " mutex(es) held");
}

}  // namespace

PassiveThread::PassiveThread(std::function<void()> body) {
    Scheduler& scheduler = Host::Current().scheduler();
    if (scheduler.mode() != SchedulerMode::Concurrent) {
        std::fprintf(stderr, "host: a PassiveThread needs a host in concurrent mode\n");
        std::abort();
    }
    // Counted before the thread starts, so the lane cannot find every passive thread waiting and
    // move time in the gap before the body runs.
    scheduler.AddPassiveThread();
    thread_ = std::thread([&scheduler, body = std::move(body)] {
        body();
        CheckThreadEndsClean();
        scheduler.RemovePassiveThread();
    });
}

PassiveThread::~PassiveThread() {
    Join();
}

void PassiveThread::Join() {
    // A second Join, or the destructor after Join, finds the thread no longer joinable and
    // returns.
    if (!thread_.joinable()) return;
    // WhileBlocked counts this thread as joining while it waits, so the lane may still move time
    // for the thread being joined.
    Host::Current().scheduler().WhileBlocked([this] { thread_.join(); });
}

}  // namespace host
