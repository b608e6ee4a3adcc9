// The filter context's life (its allocation and release) and the mutex over
// the GPNV table.
#include "driver/pbda/tuner_filter.h"

#include "driver/support/driver_pool.h"
#include "driver/support/pool_placement.h"

TunerFilter::TunerFilter()
    : EventLock(0),
      EventEntry(nullptr),
      Device(nullptr),
      m_GPNVTable(),
      Generating(0),
      NextEventId(0),
      m_MmiEventSequence(0) {
    KeInitializeSpinLock(&EventLock);
    KeInitializeEvent(&GenerationDone, SynchronizationEvent, FALSE);
    KeInitializeMutex(&TableMutex, 0);
}

TunerFilter::~TunerFilter() {
    FreeGPNVTable(m_GPNVTable);
}

TunerFilter* AllocateTunerFilter() {
    PVOID block = AllocateNonPaged(sizeof(TunerFilter));
    if (!block) return nullptr;
    // Zeroed before construction, so any member the constructor leaves alone starts at 0.
    RtlZeroMemory(block, sizeof(TunerFilter));
    return new (block, PoolPlacement()) TunerFilter();
}

// Filter must come from AllocateTunerFilter. The destructor runs by hand because placement new has
// no matching delete, and only then is the pool block freed.
VOID DestroyTunerFilter(TunerFilter* Filter) {
    Filter->~TunerFilter();
    FreeNonPaged(Filter);
}

// Waits with no timeout and cannot be alerted. A KMUTEX may be acquired again by the thread that
// holds it.
VOID AcquireTableMutex(TunerFilter* Filter) {
    KeWaitForSingleObject(&Filter->TableMutex, Executive, KernelMode, FALSE, nullptr);
}

VOID ReleaseTableMutex(TunerFilter* Filter) {
    KeReleaseMutex(&Filter->TableMutex, FALSE);
}
