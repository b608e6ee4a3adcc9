/*
 * Keeps the host's side of kernel mutexes, events, timers and spin locks on top of the virtual
 * clock. Signal states live in the driver's own structures and are changed only with atomic
 * operations. Which mutexes and spin locks are held, and which timers are armed, is kept in
 * address-ordered maps guarded by mutex_, each entry with the call site used in reports. A wait or
 * delay becomes a Scheduler::RunUntil that leaves passive-level work queued. A timer is a
 * scheduler event whose FireTimer signals it, re-arms it if periodic, then runs its DPC outside
 * the lock. The pool-free listener registered in the constructor drops tracking for freed memory
 * and reports it.
 */
#include "host/kernel/sync_objects.h"

#include <cstdio>
#include <thread>

#include "host/kernel/irql.h"
#include "host/kernel/pool.h"
#include "host/kernel/text.h"
#include "host/kernel/thread_state.h"
#include "host/verifier/verifier.h"

namespace host {

namespace {

bool IsEvent(UCHAR type) {
    return type == kNotificationEventObject || type == kSynchronizationEventObject;
}
bool IsTimer(UCHAR type) {
    return type == kNotificationTimerObject || type == kSynchronizationTimerObject;
}

constexpr VirtualTime kNanosecondsPerTick = 100;  // the platform counts time in 100 ns

// A dispatcher object's signal state is read and changed by any processor:
// every access is atomic, and taking a synchronization object is one
// exchange, so that two waiters can never both take it.
LONG LoadState(const DISPATCHER_HEADER* header) {
    return __atomic_load_n(&header->SignalState, __ATOMIC_ACQUIRE);
}
void StoreState(DISPATCHER_HEADER* header, LONG state) {
    __atomic_store_n(&header->SignalState, state, __ATOMIC_RELEASE);
}
// Exactly one of several racing callers sees the non-zero value and leaves 0 behind, so a
// synchronization object is consumed by one waiter only.
bool TakeState(DISPATCHER_HEADER* header) {
    return __atomic_exchange_n(&header->SignalState, 0, __ATOMIC_ACQ_REL) != 0;
}
PKTHREAD OwnerOf(const KMUTEX* mutex) {
    return __atomic_load_n(&mutex->OwnerThread, __ATOMIC_ACQUIRE);
}
void SetOwner(KMUTEX* mutex, PKTHREAD owner) {
    __atomic_store_n(&mutex->OwnerThread, owner, __ATOMIC_RELEASE);
}

}  // namespace

SyncObjects::SyncObjects(Scheduler& scheduler, Verifier& verifier, Pool& pool)
    : scheduler_(scheduler), verifier_(verifier) {
    // The listener captures this, and OnPoolFree is called for every pool block that is freed.
    pool.AddFreeListener([this](void* begin, size_t size) { OnPoolFree(begin, size); });
}

SyncObjects::~SyncObjects() = default;

// A negative due time is relative, in 100 ns ticks; a positive one is an absolute system time.
// Results are capped at kNever - 1 so that a real deadline never equals kNever, which means no
// deadline. For example, due -10000 at now = 2 s gives 2 s + 1 ms.
VirtualTime SyncObjects::DeadlineOf(LONGLONG due) const {
    VirtualTime now = scheduler_.Now();
    if (due < 0) {
        // Computing -(due + 1) + 1 instead of -due keeps the negation inside LONGLONG even for its
        // lowest value.
        uint64_t ticks = static_cast<uint64_t>(-(due + 1)) + 1;
        // This checks that ticks * 100 + now would pass kNever - 1 without doing the
        // multiplication that would overflow.
        if (ticks > (kNever - 1 - now) / kNanosecondsPerTick) return kNever - 1;
        return now + ticks * kNanosecondsPerTick;
    }
    // Zero, the epoch itself and earlier times all mean "now", as does any absolute time that is
    // already past.
    if (due == 0 || due <= kSystemTimeEpoch) return now;
    uint64_t ticks = static_cast<uint64_t>(due - kSystemTimeEpoch);
    if (ticks > (kNever - 1) / kNanosecondsPerTick) return kNever - 1;
    VirtualTime when = ticks * kNanosecondsPerTick;
    return when < now ? now : when;
}

LONGLONG SyncObjects::SystemTime() const {
    // This is the inverse of the absolute branch of DeadlineOf: at 2.5 s of virtual time the
    // result is the epoch plus 25,000,000 ticks.
    return kSystemTimeEpoch + static_cast<LONGLONG>(scheduler_.Now() / kNanosecondsPerTick);
}

// ---------------------------------------------------------------- mutexes

void SyncObjects::InitializeMutex(PRKMUTEX mutex) {
    bool was_held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Re-initialising a mutex that is still held drops its tracking entry so it is not
        // reported again as outstanding; the re-initialisation itself is reported below.
        was_held = held_mutexes_.erase(AddressKey(mutex)) != 0;
    }
    if (was_held) {
        verifier_.Report("lock",
                         "KeInitializeMutex of mutex " + AddressText(mutex) + ", which is held");
    }
    mutex->Header.Type = kMutantObject;
    mutex->Header.Signalling = 0;
    mutex->Header.Size = sizeof(KMUTEX) / sizeof(LONG);
    // State 1 means free; TryAcquireMutex takes the mutex by moving the state from 1 to 0.
    StoreState(&mutex->Header, 1);
    mutex->Header.WaitListHead.Flink = &mutex->Header.WaitListHead;
    mutex->Header.WaitListHead.Blink = &mutex->Header.WaitListHead;
    mutex->MutantListEntry.Flink = nullptr;
    mutex->MutantListEntry.Blink = nullptr;
    SetOwner(mutex, nullptr);
    mutex->Abandoned = FALSE;
    mutex->ApcDisable = 1;
}

bool SyncObjects::TryAcquireMutex(PRKMUTEX mutex, const void* site) {
    PKTHREAD self = CurrentThread();
    // A recursive acquisition drives the state below 0. Only the first acquisition is recorded in
    // held_mutexes_ and in mutexes_held.
    if (OwnerOf(mutex) == self) {
        // The owner may acquire again; each acquisition needs its release.
        __atomic_fetch_sub(&mutex->Header.SignalState, 1, __ATOMIC_ACQ_REL);
        return true;
    }
    LONG free_state = 1;
    // The compare-exchange succeeds only from state 1, so of two threads racing for a free mutex
    // exactly one becomes owner.
    if (!__atomic_compare_exchange_n(&mutex->Header.SignalState, &free_state, 0, false,
                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        return false;
    SetOwner(mutex, self);
    // Owning a mutex disables normal kernel APCs like a critical region.
    ++CurrentThreadState().mutexes_held;
    std::lock_guard<std::mutex> lock(mutex_);
    held_mutexes_[AddressKey(mutex)] = HeldLock{self, CallSite::Capture(site, false)};
    return true;
}

// The checks run in order (not a mutex, not held, not owned by the caller), and each failure is
// reported and returns without changing anything. The previous state is returned in every case.
LONG SyncObjects::ReleaseMutex(PRKMUTEX mutex) {
    LONG previous = LoadState(&mutex->Header);
    if (mutex->Header.Type != kMutantObject) {
        verifier_.Report("lock",
                         "KeReleaseMutex of " + AddressText(mutex) + ", which is not a mutex");
        return previous;
    }
    if (previous == 1) {
        verifier_.Report("lock",
                         "KeReleaseMutex of mutex " + AddressText(mutex) + ", which is not held");
        return previous;
    }
    if (OwnerOf(mutex) != CurrentThread()) {
        verifier_.Report("lock", "KeReleaseMutex of mutex " + AddressText(mutex) +
                                     " by a thread that does not own it");
        return previous;
    }
    // Since 1 was ruled out above, a previous state other than 0 is negative. For example, a mutex
    // held twice is at -1, and this release moves it to 0.
    if (previous != 0) {
        // An inner release of a mutex acquired again: the owner keeps it.
        __atomic_fetch_add(&mutex->Header.SignalState, 1, __ATOMIC_ACQ_REL);
        return previous;
    }
    // The owner and the tracking entry are cleared before the state goes back to 1. Done the other
    // way round, a thread taking the mutex at once could have its owner or its held_mutexes_ entry
    // wiped by this release.
    SetOwner(mutex, nullptr);
    --CurrentThreadState().mutexes_held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_mutexes_.erase(AddressKey(mutex));
    }
    StoreState(&mutex->Header, 1);
    scheduler_.Wake();
    return previous;
}

// ---------------------------------------------------------------- waits

NTSTATUS SyncObjects::Wait(PVOID object, PLARGE_INTEGER timeout, const void* site) {
    // A zero time-out is a poll and is allowed at DISPATCH_LEVEL. Any other wait there, or any
    // wait above it, is reported but still carried out.
    KIRQL irql = CurrentIrql();
    bool poll = timeout != nullptr && timeout->QuadPart == 0;
    if (irql > DISPATCH_LEVEL || (irql == DISPATCH_LEVEL && !poll)) {
        verifier_.Report(
            "IRQL", std::string("KeWaitForSingleObject ") +
                        (timeout == nullptr ? "without a time-out" : "with a non-zero time-out") +
                        " at IRQL " + std::to_string(irql) + ", called at " +
                        DescribeCodeAddress(site));
    }
    auto* header = static_cast<DISPATCHER_HEADER*>(object);
    UCHAR type = header->Type;
    // Anything not initialised as an event, timer or mutex fails with STATUS_INVALID_PARAMETER
    // before it can be waited on.
    if (!IsEvent(type) && !IsTimer(type) && type != kMutantObject) {
        verifier_.Report("wait", "KeWaitForSingleObject on " + AddressText(object) +
                                     ", which is not an initialised event, mutex or timer, at " +
                                     DescribeCodeAddress(site));
        return STATUS_INVALID_PARAMETER;
    }
    // Seeing the object signalled and satisfying the wait are one step: a
    // synchronization object wakes one waiter, a mutex has one owner.
    auto take = [this, header, type, site] {
        if (type == kMutantObject) return TryAcquireMutex(reinterpret_cast<PRKMUTEX>(header), site);
        if (type == kSynchronizationEventObject || type == kSynchronizationTimerObject)
            return TakeState(header);
        // A notification object is only observed, not consumed, so every waiter passes while it
        // stays signalled.
        return LoadState(header) != 0;
    };
    // If the object is already signalled, the wait returns at once without running any scheduler
    // events.
    if (take()) return STATUS_SUCCESS;
    // A poll that finds the object unsignalled fails at once, without letting any due event run.
    if (poll) return STATUS_TIMEOUT;

    // A null time-out waits forever; if nothing is left that could signal the object, RunUntil
    // reports a hang and the wait returns STATUS_TIMEOUT.
    VirtualTime deadline = timeout == nullptr ? kNever : DeadlineOf(timeout->QuadPart);
    const char* kind = type == kMutantObject ? "mutex" : IsTimer(type) ? "timer" : "event";
    std::string waiter = std::string("KeWaitForSingleObject on ") + kind + " " +
                         AddressText(object) + " at " + DescribeCodeAddress(site);
    // A thread blocked in a wait is inside a driver callback (or a host
    // service acting for one): only DISPATCH_LEVEL work may run meanwhile.
    if (!scheduler_.RunUntil(take, deadline, waiter.c_str(), false)) return STATUS_TIMEOUT;
    return STATUS_SUCCESS;
}

NTSTATUS SyncObjects::Delay(PLARGE_INTEGER interval) {
    KIRQL irql = CurrentIrql();
    // Above APC_LEVEL the delay is reported and skipped, returning at once.
    if (irql > APC_LEVEL) {
        verifier_.Report(
            "IRQL", "KeDelayExecutionThread at IRQL " + std::to_string(irql) + ", above APC_LEVEL");
        return STATUS_SUCCESS;
    }
    // A null interval counts as a relative 0, so the call acts as a yield.
    LONGLONG due = interval == nullptr ? 0 : interval->QuadPart;
    VirtualTime deadline = DeadlineOf(due);
    // An absolute time already past returns at once; a relative delay of 0
    // still lets what is due now run, as a yield would.
    if (due > 0 && deadline == scheduler_.Now()) return STATUS_SUCCESS;
    // The condition is never true, so RunUntil returns only when it reaches the deadline and its
    // false result is ignored. For example, interval -5000 lets 500 µs of virtual time pass,
    // running DISPATCH_LEVEL events only.
    scheduler_.RunUntil([] { return false; }, deadline, "KeDelayExecutionThread", false);
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- spin locks

KIRQL SyncObjects::AcquireSpinLock(PKSPIN_LOCK spin_lock, bool at_dpc_level, const void* site) {
    ThreadState& state = CurrentThreadState();
    KIRQL old = state.irql;
    const char* function = at_dpc_level ? "KeAcquireSpinLockAtDpcLevel" : "KfAcquireSpinLock";
    // The DPC-level form needs exactly DISPATCH_LEVEL; the normal form needs at most
    // DISPATCH_LEVEL. A mismatch is reported and the acquisition goes on anyway.
    if (at_dpc_level ? old != DISPATCH_LEVEL : old > DISPATCH_LEVEL) {
        verifier_.Report("IRQL", std::string(function) + " at IRQL " + std::to_string(old) +
                                     ", called at " + DescribeCodeAddress(site));
    }
    // IRQL is only ever raised here, never lowered; old is returned for the matching release.
    if (!at_dpc_level && old < DISPATCH_LEVEL) state.irql = DISPATCH_LEVEL;
    PKTHREAD self = CurrentThread();
    for (;;) {
        // Each attempt takes mutex_ afresh and drops it before yielding, so the holder on another
        // thread can get in to release.
        std::unique_lock<std::mutex> lock(mutex_);
        auto held = held_spin_locks_.find(AddressKey(spin_lock));
        if (held == held_spin_locks_.end()) {
            held_spin_locks_[AddressKey(spin_lock)] =
                HeldLock{self, CallSite::Capture(site, false)};
            *spin_lock = 1;
            return old;
        }
        // Acquiring a lock the thread already holds would spin forever, so it is reported and the
        // call returns without waiting; the tracking entry keeps the first acquisition.
        if (held->second.owner == self) {
            // The first call site is copied before unlocking, because the entry may be erased once
            // mutex_ is released.
            std::string first = held->second.site.Describe();
            lock.unlock();
            verifier_.Report("lock", std::string(function) + " of spin lock " +
                                         AddressText(spin_lock) +
                                         " that this thread already holds (acquired at " + first +
                                         "): a deadlock, at " + DescribeCodeAddress(site));
            return old;
        }
        // Another processor holds it: spin, as the platform does.
        lock.unlock();
        std::this_thread::yield();
    }
}

void SyncObjects::ReleaseSpinLock(PKSPIN_LOCK spin_lock, bool at_dpc_level, KIRQL new_irql) {
    ThreadState& state = CurrentThreadState();
    const char* function = at_dpc_level ? "KeReleaseSpinLockFromDpcLevel" : "KfReleaseSpinLock";
    if (state.irql != DISPATCH_LEVEL) {
        verifier_.Report("IRQL", std::string(function) + " at IRQL " + std::to_string(state.irql) +
                                     ", not DISPATCH_LEVEL");
    }
    bool held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = held_spin_locks_.find(AddressKey(spin_lock));
        // Only the owning thread's release clears the lock. A release by any other thread is
        // reported and leaves the owner's entry in place.
        held = found != held_spin_locks_.end() && found->second.owner == CurrentThread();
        if (held) {
            held_spin_locks_.erase(found);
            *spin_lock = 0;
        }
    }
    if (!held) {
        verifier_.Report("lock", std::string(function) + " of spin lock " + AddressText(spin_lock) +
                                     ", which this thread does not hold");
    }
    // The DPC-level form never changes IRQL.
    if (at_dpc_level) return;
    // A release may only lower IRQL or keep it; a higher value is reported and the IRQL is left
    // unchanged.
    if (new_irql > state.irql) {
        verifier_.Report("IRQL", std::string(function) + " to IRQL " + std::to_string(new_irql) +
                                     ", above the current IRQL " + std::to_string(state.irql));
        return;
    }
    state.irql = new_irql;
}

// ---------------------------------------------------------------- timers

void SyncObjects::InitializeTimer(PKTIMER timer, TIMER_TYPE type) {
    bool was_armed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // An armed timer's pending expiry is cancelled before its fields are reset, so the expiry
        // can never fire into the re-initialised object.
        auto armed = armed_timers_.find(AddressKey(timer));
        if (armed != armed_timers_.end()) {
            scheduler_.Cancel(armed->second.event);
            armed_timers_.erase(armed);
            was_armed = true;
        }
    }
    if (was_armed) {
        verifier_.Report("timer",
                         "KeInitializeTimerEx of timer " + AddressText(timer) + ", which is armed");
    }
    timer->Header.Type =
        type == SynchronizationTimer ? kSynchronizationTimerObject : kNotificationTimerObject;
    timer->Header.Signalling = 0;
    timer->Header.Size = sizeof(KTIMER) / sizeof(LONG);
    // A timer starts unsignalled; FireTimer is what sets its state to 1.
    StoreState(&timer->Header, 0);
    timer->Header.WaitListHead.Flink = &timer->Header.WaitListHead;
    timer->Header.WaitListHead.Blink = &timer->Header.WaitListHead;
    timer->DueTime.QuadPart = 0;
    timer->TimerListEntry.Flink = nullptr;
    timer->TimerListEntry.Blink = nullptr;
    timer->Dpc = nullptr;
    timer->Processor = 0;
    timer->Period = 0;
}

// Re-setting an armed timer replaces its expiry and clears its signal state. The return value
// tells whether it was armed. The period is in milliseconds, and a negative period is treated as 0
// (one-shot).
BOOLEAN SyncObjects::SetTimer(PKTIMER timer, LARGE_INTEGER due, LONG period, PKDPC dpc,
                              const void* site) {
    KIRQL irql = CurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        verifier_.Report("IRQL", "KeSetTimerEx at IRQL " + std::to_string(irql) + ", called at " +
                                     DescribeCodeAddress(site));
    }
    if (!IsTimer(timer->Header.Type)) {
        verifier_.Report("timer", "KeSetTimerEx of " + AddressText(timer) +
                                      ", which is not an initialised timer, at " +
                                      DescribeCodeAddress(site));
        return FALSE;
    }
    VirtualTime when = DeadlineOf(due.QuadPart);
    // Cancelling the old expiry and arming the new one are one step, so that
    // an expiry on another processor sees the timer either before or after.
    std::lock_guard<std::mutex> lock(mutex_);
    auto armed = armed_timers_.find(AddressKey(timer));
    BOOLEAN was_armed = armed != armed_timers_.end();
    if (was_armed) scheduler_.Cancel(armed->second.event);
    StoreState(&timer->Header, 0);
    timer->Dpc = dpc;
    timer->Period = period < 0 ? 0 : period;
    // DueTime holds the virtual expiry time in 100 ns ticks, without the system-time epoch: an
    // expiry at 3 ms is stored as 30000.
    timer->DueTime.QuadPart = when / kNanosecondsPerTick;
    // operator[] reuses the entry of a timer that is being re-armed, or creates one for a new
    // timer.
    ArmedTimer& entry = armed_timers_[AddressKey(timer)];
    entry.period_ms = timer->Period;
    entry.site = CallSite::Capture(site, false);
    ScheduleTimerLocked(timer, &entry, when);
    return was_armed;
}

// The caller holds mutex_. The new event id is stored so that CancelTimer, SetTimer and OnPoolFree
// can cancel it. The description buffer only needs to hold a pointer in text form.
void SyncObjects::ScheduleTimerLocked(PKTIMER timer, ArmedTimer* armed, VirtualTime due) {
    char what[64];
    std::snprintf(what, sizeof what, "timer %p expires", static_cast<void*>(timer));
    armed->event = scheduler_.At(
        due, [this, timer] { FireTimer(timer); }, what);
    armed->due = due;
}

void SyncObjects::FireTimer(PKTIMER timer) {
    PKDPC dpc;
    PKDEFERRED_ROUTINE routine = nullptr;
    PVOID context = nullptr;
    {
        // The timer is read, signalled and re-armed under the lock
        // KeCancelTimer takes, and never touched after it: once a cancel has
        // taken the timer off, its memory may go (a timer on a stack).
        std::lock_guard<std::mutex> lock(mutex_);
        auto armed = armed_timers_.find(AddressKey(timer));
        // If the timer was cancelled or freed while this event was already starting, it is no
        // longer in the map and is not touched.
        if (armed == armed_timers_.end()) return;
        // The DPC routine and context are copied under the lock, so the DPC can run after the
        // timer's memory is gone.
        dpc = timer->Dpc;
        if (dpc != nullptr) {
            routine = dpc->DeferredRoutine;
            context = dpc->DeferredContext;
        }
        StoreState(&timer->Header, 1);
        // A periodic timer is re-armed from the time it actually fired: a 10 ms period firing at
        // 1.000 s next expires at 1.010 s.
        if (armed->second.period_ms == 0) {
            armed_timers_.erase(armed);
        } else {
            ScheduleTimerLocked(timer, &armed->second,
                                scheduler_.Now() + Milliseconds(armed->second.period_ms));
        }
    }
    // Wake is called only after mutex_ is released.
    scheduler_.Wake();
    if (routine != nullptr) {
        // The platform runs a timer's DPC at DISPATCH_LEVEL with the
        // expiry's interrupt time split across the two system arguments.
        ULARGE_INTEGER now;
        // Interrupt time in 100 ns ticks is split into its low 32 bits and high 32 bits.
        now.QuadPart = scheduler_.Now() / kNanosecondsPerTick;
        // The scope runs the routine at DISPATCH_LEVEL and restores the previous IRQL when it
        // ends.
        IrqlScope dispatch(DISPATCH_LEVEL);
        routine(dpc, context, reinterpret_cast<PVOID>(static_cast<uintptr_t>(now.LowPart)),
                reinterpret_cast<PVOID>(static_cast<uintptr_t>(now.HighPart)));
    }
}

// Cancelling leaves the signal state as it is; a timer that has already fired stays signalled.
BOOLEAN SyncObjects::CancelTimer(PKTIMER timer) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto armed = armed_timers_.find(AddressKey(timer));
    if (armed == armed_timers_.end()) return FALSE;
    scheduler_.Cancel(armed->second.event);
    armed_timers_.erase(armed);
    return TRUE;
}

// ---------------------------------------------------------------- checks

void SyncObjects::OnPoolFree(void* begin, size_t size) {
    // Tracked objects whose address lies in the half-open range [begin, begin + size) belonged to
    // the freed block. lower_bound on the ordered maps visits exactly those.
    uintptr_t first = AddressKey(begin);
    uintptr_t end = first + size;
    std::vector<std::string> problems;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = held_mutexes_.lower_bound(first);
             it != held_mutexes_.end() && it->first < end;) {
            problems.push_back("pool block " + AddressText(begin) + " freed while it holds mutex " +
                               AddressText(reinterpret_cast<void*>(it->first)) + ", acquired at " +
                               it->second.site.Describe());
            it = held_mutexes_.erase(it);
        }
        for (auto it = held_spin_locks_.lower_bound(first);
             it != held_spin_locks_.end() && it->first < end;) {
            problems.push_back("pool block " + AddressText(begin) +
                               " freed while it holds spin lock " +
                               AddressText(reinterpret_cast<void*>(it->first)) + ", acquired at " +
                               it->second.site.Describe());
            it = held_spin_locks_.erase(it);
        }
        for (auto it = armed_timers_.lower_bound(first);
             it != armed_timers_.end() && it->first < end;) {
            problems.push_back("pool block " + AddressText(begin) +
                               " freed while it holds armed timer " +
                               AddressText(reinterpret_cast<void*>(it->first)) + ", set at " +
                               it->second.site.Describe());
            // The expiry would write into freed memory.
            scheduler_.Cancel(it->second.event);
            // The entry is erased as it is reported, so each object is reported only once and
            // never appears again in OutstandingReport.
            it = armed_timers_.erase(it);
        }
    }
    // Reports are sent after mutex_ is released, so the verifier is never called while mutex_ is
    // held.
    for (const std::string& problem : problems) verifier_.Report("pool", problem);
}

size_t SyncObjects::HeldMutexes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_mutexes_.size();
}

size_t SyncObjects::HeldSpinLocks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_spin_locks_.size();
}

// This is a linear scan over every held spin lock, counting those whose owner is the calling
// thread.
size_t SyncObjects::SpinLocksHeldByCurrentThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    PKTHREAD self = CurrentThread();
    size_t held = 0;
    for (const auto& entry : held_spin_locks_)
        if (entry.second.owner == self) ++held;
    return held;
}

size_t SyncObjects::ArmedTimers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return armed_timers_.size();
}

bool SyncObjects::IsTimerArmed(const KTIMER* timer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return armed_timers_.count(AddressKey(timer)) != 0;
}

// This produces one line per held mutex, held spin lock and armed timer, in that order and by
// address within each kind, for the host's end-of-run report.
std::vector<std::string> SyncObjects::OutstandingReport() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& held : held_mutexes_) {
        lines.push_back("lock: mutex " + AddressText(reinterpret_cast<void*>(held.first)) +
                        " still held, acquired at " + held.second.site.Describe());
    }
    for (const auto& held : held_spin_locks_) {
        lines.push_back("lock: spin lock " + AddressText(reinterpret_cast<void*>(held.first)) +
                        " still held, acquired at " + held.second.site.Describe());
    }
    for (const auto& armed : armed_timers_) {
        lines.push_back("timer: timer " + AddressText(reinterpret_cast<void*>(armed.first)) +
                        " still armed, due at " + FormatVirtualTime(armed.second.due) +
                        ", set at " + armed.second.site.Describe());
    }
    return lines;
}

}  // namespace host
