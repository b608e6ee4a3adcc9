// What the kernel keeps per thread: IRQL and critical-region depth. The state
// is thread-local and starts afresh for every host, so that a test that ends
// with a raised IRQL does not poison the next one.
#pragma once

#include "platform/kernel.h"

namespace host {

struct ThreadState {
    KIRQL irql = PASSIVE_LEVEL;
    int critical_regions = 0;  // KeEnterCriticalRegion minus KeLeaveCriticalRegion
    int mutexes_held = 0;      // each disables normal kernel APCs like a region
    int driver_callbacks = 0;  // driver callbacks the thread is inside (nested ones count)
    unsigned long long generation = 0;
};

// The calling thread's state for the current host.
ThreadState& CurrentThreadState();
// Starts a new generation: every thread's state resets when it next looks.
void BeginThreadStateGeneration();

}  // namespace host
