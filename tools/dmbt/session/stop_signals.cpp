#include "tools/dmbt/session/stop_signals.h"

#include <atomic>

namespace dmbt {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// Lock-free, so that a handler may touch it, and atomic, so that the run sees
// it whichever thread the signal came to.
std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "a handler may only touch lock-free atomics");

// Only what is safe in a handler: one lock-free compare-and-swap.
extern "C" void AskToStop(int signal) {
    int none = 0;
    requested.compare_exchange_strong(none, signal);
}

}  // namespace

StopOnSignals::StopOnSignals() {
    static_assert(sizeof kStopSignals / sizeof kStopSignals[0] == kCount, "one slot a signal");
    requested = 0;
    struct sigaction action {};
    action.sa_handler = AskToStop;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a write or a wait the signal lands in goes on, and the run
    // looks at the request at its next step.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int i = 0; i < kCount; ++i) {
        struct sigaction now {};
        if (sigaction(kStopSignals[i], nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
        caught_[i] = sigaction(kStopSignals[i], &action, &previous_[i]) == 0;
    }
}

StopOnSignals::~StopOnSignals() {
    for (int i = 0; i < kCount; ++i) {
        if (caught_[i]) sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
    requested = 0;
}

int StopRequested() {
    return requested.load();
}

std::string SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace dmbt
