/*
 * Keeps each thread's IRQL in thread-local state and implements the platform's raise and lower
 * calls on it, reporting misuse to the verifier and keeping the current level.
 * BeginThreadStateGeneration bumps a global counter; each thread resets its state on its next
 * CurrentThreadState call, when it sees the mismatch.
 */
#include "host/kernel/irql.h"

#include <atomic>
#include <string>

#include "host/host.h"
#include "host/kernel/thread_state.h"
#include "host/verifier/verifier.h"

namespace host {

namespace {

std::atomic<unsigned long long> g_generation{1};
thread_local ThreadState t_state;

void ReportIrql(const std::string& detail) {
    // Without a Host the misuse goes unreported.
    if (Host::Exists()) Host::Current().verifier().Report("IRQL", detail);
}

}  // namespace

ThreadState& CurrentThreadState() {
    unsigned long long generation = g_generation.load(std::memory_order_acquire);
    if (t_state.generation != generation) {
        t_state = ThreadState{};
        t_state.generation = generation;
    }
    return t_state;
}

void BeginThreadStateGeneration() {
    g_generation.fetch_add(1, std::memory_order_acq_rel);
}

KIRQL CurrentIrql() {
    return CurrentThreadState().irql;
}

PKTHREAD CurrentThread() {
    // Uses the thread-local state's address, which a generation reset leaves unchanged, as the
    // thread's identity.
    return reinterpret_cast<PKTHREAD>(&t_state);
}

IrqlScope::IrqlScope(KIRQL level) {
    ThreadState& state = CurrentThreadState();
    old_ = state.irql;
    level_ = level;
    // A lower level is reported and ignored; level_ becomes the current level so the destructor
    // expects no change.
    if (level < old_) {
        ReportIrql("IrqlScope raising to " + std::to_string(level) + " from the higher IRQL " +
                   std::to_string(old_));
        level_ = old_;
        return;
    }
    state.irql = level;
}

IrqlScope::~IrqlScope() {
    ThreadState& state = CurrentThreadState();
    // Either way the level from before the scope is restored.
    if (state.irql != level_) {
        ReportIrql("code called at IRQL " + std::to_string(level_) + " returned at IRQL " +
                   std::to_string(state.irql));
    }
    state.irql = old_;
}

}  // namespace host

extern "C" {

KIRQL KeGetCurrentIrql(void) {
    return host::CurrentThreadState().irql;
}

VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
    host::ThreadState& state = host::CurrentThreadState();
    *OldIrql = state.irql;
    if (NewIrql < state.irql) {
        host::ReportIrql("KeRaiseIrql to " + std::to_string(NewIrql) + ", below the current IRQL " +
                         std::to_string(state.irql));
        return;
    }
    state.irql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql) {
    host::ThreadState& state = host::CurrentThreadState();
    if (NewIrql > state.irql) {
        host::ReportIrql("KeLowerIrql to " + std::to_string(NewIrql) + ", above the current IRQL " +
                         std::to_string(state.irql));
        return;
    }
    state.irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel(void) {
    host::ThreadState& state = host::CurrentThreadState();
    KIRQL old = state.irql;
    // Returns the old level in both cases: from PASSIVE_LEVEL it returns 0 and leaves
    // DISPATCH_LEVEL set.
    if (old > DISPATCH_LEVEL) {
        host::ReportIrql("KeRaiseIrqlToDpcLevel from the higher IRQL " + std::to_string(old));
        return old;
    }
    state.irql = DISPATCH_LEVEL;
    return old;
}

}  // extern "C"
