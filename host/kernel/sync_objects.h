// Dispatcher objects (events, mutexes, timers), spin locks, critical regions,
// delays and the system clocks. The platform's structures carry the state the
// driver may read (signal state, mutex owner); a side table keyed by address
// keeps what the verifier needs (who acquired a lock where, which timers are
// armed), so that a lock left held, a timer left armed, or either freed with
// the pool block around it is reported with the site that took it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/kernel/call_site.h"
#include "host/kernel/scheduler.h"
#include "platform/kernel.h"

namespace host {

class Verifier;
class Pool;

// Dispatcher object types as the platform numbers them in DISPATCHER_HEADER.Type.
constexpr UCHAR kNotificationEventObject = 0;
constexpr UCHAR kSynchronizationEventObject = 1;
constexpr UCHAR kMutantObject = 2;
constexpr UCHAR kNotificationTimerObject = 8;
constexpr UCHAR kSynchronizationTimerObject = 9;

// KeQuerySystemTime at virtual time 0: 2026-01-01 00:00 UTC in 100-ns units
// since 1601-01-01.
constexpr int64_t kSystemTimeEpoch = 134116992000000000LL;

class SyncObjects {
  public:
    SyncObjects(Scheduler& scheduler, Verifier& verifier, Pool& pool);
    ~SyncObjects();
    SyncObjects(const SyncObjects&) = delete;
    SyncObjects& operator=(const SyncObjects&) = delete;

    // The platform entry points' work; `site` is the caller's return address.
    void InitializeMutex(PRKMUTEX mutex);
    void InitializeTimer(PKTIMER timer, TIMER_TYPE type);
    NTSTATUS Wait(PVOID object, PLARGE_INTEGER timeout, const void* site);
    LONG ReleaseMutex(PRKMUTEX mutex);
    KIRQL AcquireSpinLock(PKSPIN_LOCK lock, bool at_dpc_level, const void* site);
    void ReleaseSpinLock(PKSPIN_LOCK lock, bool at_dpc_level, KIRQL new_irql);
    BOOLEAN SetTimer(PKTIMER timer, LARGE_INTEGER due, LONG period, PKDPC dpc, const void* site);
    BOOLEAN CancelTimer(PKTIMER timer);
    NTSTATUS Delay(PLARGE_INTEGER interval);

    // The lock IoAcquireCancelSpinLock takes.
    PKSPIN_LOCK CancelSpinLock() { return &cancel_lock_; }

    // Converts a platform time-out or due time (negative: relative 100-ns
    // units; positive: absolute system time) to a virtual deadline.
    VirtualTime DeadlineOf(LONGLONG due) const;
    LONGLONG SystemTime() const;  // KeQuerySystemTime

    size_t HeldMutexes() const;
    size_t HeldSpinLocks() const;
    // Spin locks the calling thread holds now.
    size_t SpinLocksHeldByCurrentThread() const;
    size_t ArmedTimers() const;
    bool IsTimerArmed(const KTIMER* timer) const;

    // Lines for the final checks: mutexes and spin locks held and timers armed,
    // each with its address and the site that took or armed it; an unbalanced
    // critical region of the thread that created the host.
    std::vector<std::string> OutstandingReport() const;

  private:
    struct HeldLock {
        PKTHREAD owner = nullptr;
        CallSite site;
    };
    struct ArmedTimer {
        EventId event = 0;
        VirtualTime due = 0;
        LONG period_ms = 0;
        CallSite site;
    };

    // Under mutex_.
    void ScheduleTimerLocked(PKTIMER timer, ArmedTimer* armed, VirtualTime due);
    void FireTimer(PKTIMER timer);
    void OnPoolFree(void* begin, size_t size);
    // Takes the mutex when it is free or the caller's own; false otherwise.
    bool TryAcquireMutex(PRKMUTEX mutex, const void* site);

    Scheduler& scheduler_;
    Verifier& verifier_;
    mutable std::mutex mutex_;
    std::map<uintptr_t, HeldLock> held_mutexes_;
    std::map<uintptr_t, HeldLock> held_spin_locks_;
    std::map<uintptr_t, ArmedTimer> armed_timers_;
    KSPIN_LOCK cancel_lock_ = 0;
};

}  // namespace host
