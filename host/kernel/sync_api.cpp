// The platform's entry points for dispatcher objects, spin locks, critical
// regions, timers, delays and clocks.
#include <string>

#include "host/host.h"
#include "host/kernel/irql.h"
#include "host/kernel/scheduler.h"
#include "host/kernel/sync_objects.h"
#include "host/kernel/thread_state.h"
#include "host/verifier/verifier.h"

namespace {

host::SyncObjects& Sync() {
    return host::Host::Current().sync();
}

void CheckAtMostDispatch(const char* function) {
    KIRQL irql = host::CurrentIrql();
    if (irql > DISPATCH_LEVEL) {
        host::Host::Current().verifier().Report(
            "IRQL", std::string(function) + " at IRQL " + std::to_string(irql));
    }
}

void InitializeHeader(DISPATCHER_HEADER* header, UCHAR type, UCHAR size, LONG state) {
    header->Type = type;
    header->Signalling = 0;
    header->Size = size;
    header->Reserved1 = 0;
    __atomic_store_n(&header->SignalState, state, __ATOMIC_RELEASE);
    header->WaitListHead.Flink = &header->WaitListHead;
    header->WaitListHead.Blink = &header->WaitListHead;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- events

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    // Any type other than SynchronizationEvent becomes a notification event, and any non-zero
    // State is stored as 1; Size counts the object in LONGs, as the header's Size field does.
    InitializeHeader(&Event->Header,
                     Type == SynchronizationEvent ? host::kSynchronizationEventObject
                                                  : host::kNotificationEventObject,
                     sizeof(KEVENT) / sizeof(LONG), State ? 1 : 0);
}

// Increment and Wait are ignored. The exchange returns the state before the call, so setting an
// event that is already set returns 1.
LONG KeSetEvent(PRKEVENT Event, KPRIORITY Increment, BOOLEAN Wait) {
    UNREFERENCED_PARAMETER(Increment);
    UNREFERENCED_PARAMETER(Wait);
    CheckAtMostDispatch("KeSetEvent");
    LONG previous = __atomic_exchange_n(&Event->Header.SignalState, 1, __ATOMIC_ACQ_REL);
    // A thread of another processor may be waiting for it.
    host::Host::Current().scheduler().Wake();
    return previous;
}

// Clearing cannot satisfy any waiter, so there is no Wake and no IRQL check here. KeResetEvent
// does the same but also returns the previous state.
VOID KeClearEvent(PRKEVENT Event) {
    __atomic_store_n(&Event->Header.SignalState, 0, __ATOMIC_RELEASE);
}

LONG KeResetEvent(PRKEVENT Event) {
    CheckAtMostDispatch("KeResetEvent");
    return __atomic_exchange_n(&Event->Header.SignalState, 0, __ATOMIC_ACQ_REL);
}

LONG KeReadStateEvent(PRKEVENT Event) {
    return __atomic_load_n(&Event->Header.SignalState, __ATOMIC_ACQUIRE);
}

// ---------------------------------------------------------------- mutexes and waits

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) {
    UNREFERENCED_PARAMETER(Level);
    Sync().InitializeMutex(Mutex);
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait) {
    UNREFERENCED_PARAMETER(Wait);
    CheckAtMostDispatch("KeReleaseMutex");
    return Sync().ReleaseMutex(Mutex);
}

// The raw signal state of a mutex is 1 when it is free, 0 when it is held once, and one lower for
// each further acquisition by its owner (for example -1 when held twice).
LONG KeReadStateMutex(PRKMUTEX Mutex) {
    return __atomic_load_n(&Mutex->Header.SignalState, __ATOMIC_ACQUIRE);
}

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    UNREFERENCED_PARAMETER(WaitReason);
    UNREFERENCED_PARAMETER(WaitMode);
    UNREFERENCED_PARAMETER(Alertable);
    // The driver's return address is passed on as the call site that appears in wait, IRQL and
    // hang reports.
    return Sync().Wait(Object, Timeout, __builtin_return_address(0));
}

VOID KeEnterCriticalRegion(void) {
    // This is only a per-thread counter. Nothing here stops APCs; KeLeaveCriticalRegion checks
    // that enters and leaves balance.
    ++host::CurrentThreadState().critical_regions;
}

VOID KeLeaveCriticalRegion(void) {
    host::ThreadState& state = host::CurrentThreadState();
    // An unmatched leave is reported and the count is left at zero rather than decremented.
    if (state.critical_regions == 0) {
        host::Host::Current().verifier().Report(
            "lock", "KeLeaveCriticalRegion without a matching KeEnterCriticalRegion, at " +
                        host::DescribeCodeAddress(__builtin_return_address(0)));
        return;
    }
    --state.critical_regions;
}

// ---------------------------------------------------------------- timers and DPCs

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    // The DPC is never queued by this host. Only DeferredRoutine and DeferredContext are read
    // later, when a timer with this DPC fires, so the list links and system arguments start empty.
    Dpc->Type = 0x13;  // the platform's DPC object type
    Dpc->Importance = 1;
    Dpc->Number = 0;
    Dpc->DpcListEntry.Flink = nullptr;
    Dpc->DpcListEntry.Blink = nullptr;
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = nullptr;
    Dpc->SystemArgument2 = nullptr;
    Dpc->DpcData = nullptr;
}

VOID KeInitializeTimer(PKTIMER Timer) {
    // A timer set up with KeInitializeTimer is a notification timer: when it expires it stays
    // signalled for every waiter until it is set again.
    Sync().InitializeTimer(Timer, NotificationTimer);
}

VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    Sync().InitializeTimer(Timer, Type);
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    // A period of 0 makes the timer fire once. Both KeSetTimer and KeSetTimerEx return whether the
    // timer was already armed.
    return Sync().SetTimer(Timer, DueTime, 0, Dpc, __builtin_return_address(0));
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    return Sync().SetTimer(Timer, DueTime, Period, Dpc, __builtin_return_address(0));
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    CheckAtMostDispatch("KeCancelTimer");
    // This returns TRUE only if the timer was still armed. A one-shot timer that has already fired
    // is no longer armed, so cancelling it returns FALSE.
    return Sync().CancelTimer(Timer);
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    return __atomic_load_n(&Timer->Header.SignalState, __ATOMIC_ACQUIRE) != 0;
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval) {
    UNREFERENCED_PARAMETER(WaitMode);
    UNREFERENCED_PARAMETER(Alertable);
    // WaitMode and Alertable are ignored: a delay always runs to its deadline on the virtual
    // clock.
    return Sync().Delay(Interval);
}

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    CurrentTime->QuadPart = Sync().SystemTime();
}

ULONGLONG KeQueryInterruptTime(void) {
    // Interrupt time is virtual nanoseconds divided by 100, counted from zero when the host is
    // created. For example, 1.5 ms of virtual time (1,500,000 ns) reads as 15000.
    return host::Host::Current().scheduler().Now() / 100;
}

// ---------------------------------------------------------------- spin locks

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    *SpinLock = 0;
}

KIRQL KfAcquireSpinLock(PKSPIN_LOCK SpinLock) {
    // The lock raises IRQL to DISPATCH_LEVEL when it is lower and returns the IRQL from before the
    // call; the caller hands that value back to KfReleaseSpinLock.
    return Sync().AcquireSpinLock(SpinLock, false, __builtin_return_address(0));
}

VOID KfReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    Sync().ReleaseSpinLock(SpinLock, false, NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    // No IRQL change is made here: the caller must already be at DISPATCH_LEVEL, and any other
    // level is reported.
    Sync().AcquireSpinLock(SpinLock, true, __builtin_return_address(0));
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    // On the DPC-level path ReleaseSpinLock returns before it looks at the IRQL argument, so the
    // IRQL stays at DISPATCH_LEVEL.
    Sync().ReleaseSpinLock(SpinLock, true, DISPATCH_LEVEL);
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) {
    // The cancel spin lock is a single lock kept by the sync objects. It goes through the same
    // tracking as driver spin locks, and the previous IRQL is stored through Irql.
    host::SyncObjects& sync = Sync();
    *Irql = sync.AcquireSpinLock(sync.CancelSpinLock(), false, __builtin_return_address(0));
}

VOID IoReleaseCancelSpinLock(KIRQL Irql) {
    host::SyncObjects& sync = Sync();
    sync.ReleaseSpinLock(sync.CancelSpinLock(), false, Irql);
}

}  // extern "C"
