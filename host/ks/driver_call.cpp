/*
 * Marks driver callbacks with IRQL checks and a per-thread callback depth, and holds KMUTEXes
 * through the kernel's own wait and release. The DriverCall constructor reports a non-passive IRQL
 * and raises the depth that InsideDriverCallback reads. The destructor lowers that depth, then
 * reports and resets an IRQL the driver left raised.
 */
#include "host/ks/driver_call.h"

#include "host/host.h"
#include "host/kernel/irql.h"
#include "host/kernel/thread_state.h"
#include "host/verifier/verifier.h"

namespace host::ks {

void ReportKs(const std::string& detail) {
    Host::Current().verifier().Report("ks", detail);
}

DriverCall::DriverCall(const char* what) : what_(what) {
    KIRQL irql = CurrentIrql();
    if (irql != PASSIVE_LEVEL) {
        Host::Current().verifier().Report(
            "IRQL", std::string(what) + " is about to be called at IRQL " + std::to_string(irql));
    }
    // The count nests, so a callback that leads to another DriverCall keeps the thread marked
    // until the outermost one returns.
    ++CurrentThreadState().driver_callbacks;
}

DriverCall::~DriverCall() {
    ThreadState& state = CurrentThreadState();
    --state.driver_callbacks;
    // Writing PASSIVE_LEVEL back means a level the driver leaked does not carry into the host's
    // later checks.
    if (state.irql != PASSIVE_LEVEL) {
        Host::Current().verifier().Report("IRQL", std::string(what_) + " returned at IRQL " +
                                                      std::to_string(state.irql) +
                                                      ", called at PASSIVE_LEVEL");
        state.irql = PASSIVE_LEVEL;
    }
}

bool InsideDriverCallback() {
    return CurrentThreadState().driver_callbacks > 0;
}

MutexHold::MutexHold(PRKMUTEX mutex) : mutex_(mutex) {
    KeWaitForSingleObject(mutex_, Executive, KernelMode, FALSE, nullptr);
}

MutexHold::~MutexHold() {
    KeReleaseMutex(mutex_, FALSE);
}

}  // namespace host::ks
