/*
 * Tests the host's kernel synchronisation services against a virtual clock that moves only when a
 * wait, delay or scheduler call makes it move. Each test builds its own events, mutexes, spin
 * locks or timers on a fresh host. It either checks the clock and return values a real kernel
 * would give, or turns on violation collection and checks the text the verifier reports for
 * misuse. Tests that leave an object held or armed read the end-of-run problems through
 * FinalChecks and then release the object so the test still ends clean.
 */
#include "host/kernel/sync_objects.h"

#include <string>
#include <thread>
#include <vector>

#include "host/kernel/irql.h"
#include "host/kernel/scheduler.h"
#include "platform/kernel.h"
#include "tests/host/kernel_test.h"

namespace {

using host::Milliseconds;

constexpr LONGLONG kTicksPerMillisecond = 10000;  // 100-ns units

LARGE_INTEGER Relative(LONGLONG milliseconds) {
    LARGE_INTEGER time;
    // A negative value marks the interval as relative to now, so Relative(5) yields -50000.
    time.QuadPart = -milliseconds * kTicksPerMillisecond;
    return time;
}

LARGE_INTEGER Absolute(LONGLONG milliseconds_after_start) {
    LARGE_INTEGER time;
    // The result is an absolute system time. ClocksFollowVirtualTime shows that kSystemTimeEpoch
    // is the system time at virtual zero, so Absolute(20) falls due 20 ms into the test.
    time.QuadPart = host::kSystemTimeEpoch + milliseconds_after_start * kTicksPerMillisecond;
    return time;
}

// Wraps the host's scheduler so tests can read virtual time and queue work on it.
class SyncTest : public KernelTest {
  protected:
    host::Scheduler& scheduler() { return host().scheduler(); }
    host::VirtualTime Now() { return scheduler().Now(); }
};

// ---------------------------------------------------------------- events and waits

struct WaitCase {
    const char* name;
    EVENT_TYPE type;
    bool initially_signalled;
    int signal_at_ms;  // -1: nobody signals
    enum { kForever, kRelative, kAbsolute, kPoll } timeout;
    LONGLONG timeout_ms;
    NTSTATUS expected;
    int returns_at_ms;
};

// The clock is never reset between cases, so every row is measured from its own start. The row
// "signalled exactly at the time-out" shows a signal due at the deadline beats the time-out.
// "absolute time already past" returns at once. The first poll row queues its signal at start+0
// and still gets STATUS_TIMEOUT, so a poll does not run work that is already due before checking.
const WaitCase kWaitCases[] = {
    {"forever, signalled later", NotificationEvent, false, 3, WaitCase::kForever, 0, STATUS_SUCCESS,
     3},
    {"relative, signalled in time", SynchronizationEvent, false, 3, WaitCase::kRelative, 10,
     STATUS_SUCCESS, 3},
    {"relative, signalled too late", NotificationEvent, false, 30, WaitCase::kRelative, 10,
     STATUS_TIMEOUT, 10},
    {"signalled exactly at the time-out", NotificationEvent, false, 10, WaitCase::kRelative, 10,
     STATUS_SUCCESS, 10},
    {"absolute time-out", NotificationEvent, false, -1, WaitCase::kAbsolute, 5, STATUS_TIMEOUT, 5},
    {"absolute time already past", NotificationEvent, false, -1, WaitCase::kAbsolute, -5,
     STATUS_TIMEOUT, 0},
    {"poll of an event not signalled", NotificationEvent, false, 0, WaitCase::kPoll, 0,
     STATUS_TIMEOUT, 0},
    {"poll of a signalled event", SynchronizationEvent, true, -1, WaitCase::kPoll, 0,
     STATUS_SUCCESS, 0},
    {"already signalled, forever", NotificationEvent, true, -1, WaitCase::kForever, 0,
     STATUS_SUCCESS, 0},
};

TEST_F(SyncTest, WaitsAdvanceTheClockByExactlyWhatTheyNeeded) {
    for (const WaitCase& c : kWaitCases) {
        SCOPED_TRACE(c.name);
        host::VirtualTime start = Now();
        KEVENT event;
        KeInitializeEvent(&event, c.type, c.initially_signalled);
        host::EventId signal = 0;
        if (c.signal_at_ms >= 0) {
            signal = scheduler().At(
                start + Milliseconds(c.signal_at_ms),
                [&event] { KeSetEvent(&event, IO_NO_INCREMENT, FALSE); }, "signal");
        }
        // Zero-initialised so the kPoll rows pass a zero time-out, which means check once and
        // return.
        LARGE_INTEGER timeout{};
        if (c.timeout == WaitCase::kRelative) timeout = Relative(c.timeout_ms);
        if (c.timeout == WaitCase::kAbsolute)
            timeout = Absolute(static_cast<LONGLONG>(start / 1000000) + c.timeout_ms);
        NTSTATUS status =
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE,
                                  c.timeout == WaitCase::kForever ? nullptr : &timeout);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(Now() - start, Milliseconds(c.returns_at_ms));
        // The queued lambda holds a reference to this iteration's event. When the wait ended
        // first, as in "signalled too late" (signal at 30, return at 10), the signal would
        // otherwise fire later on a dead object.
        if (signal != 0) scheduler().Cancel(signal);
    }
}

TEST_F(SyncTest, ASynchronizationEventWakesOneWaitAndResets) {
    KEVENT sync_event;
    KEVENT notification;
    KeInitializeEvent(&sync_event, SynchronizationEvent, TRUE);
    KeInitializeEvent(&notification, NotificationEvent, TRUE);
    LARGE_INTEGER poll{};
    // A successful wait on a synchronization event consumes the signal, so the state reads 0 and
    // the next poll times out.
    EXPECT_EQ(KeWaitForSingleObject(&sync_event, Executive, KernelMode, FALSE, &poll),
              STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateEvent(&sync_event), 0);
    EXPECT_EQ(KeWaitForSingleObject(&sync_event, Executive, KernelMode, FALSE, &poll),
              STATUS_TIMEOUT);
    EXPECT_EQ(KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, &poll),
              STATUS_SUCCESS);
    // A notification event stays signalled after a wait. KeResetEvent and KeSetEvent each return
    // the previous state (1, then 0). KeClearEvent clears without returning anything.
    EXPECT_EQ(KeReadStateEvent(&notification), 1);
    EXPECT_EQ(KeResetEvent(&notification), 1);
    EXPECT_EQ(KeSetEvent(&notification, IO_NO_INCREMENT, FALSE), 0);
    KeClearEvent(&notification);
    EXPECT_EQ(KeReadStateEvent(&notification), 0);
}

TEST_F(SyncTest, AWaitNobodyCanEndIsAHangNamingTheWaiter) {
    CollectViolations();
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    // With nothing queued that could signal the event, an infinite wait is reported as a hang and
    // returns STATUS_TIMEOUT instead of blocking forever.
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr), STATUS_TIMEOUT);
    ExpectOneViolation("hang: KeWaitForSingleObject on event");
}

TEST_F(SyncTest, WaitingAtDispatchLevelIsAViolationUnlessItPolls) {
    CollectViolations();
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, TRUE);
    // Raises to IRQL 2 for the rest of the test. Only the zero time-out wait is allowed there; the
    // finite and infinite waits are each reported.
    host::IrqlScope dispatch;
    LARGE_INTEGER poll{};
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &poll), STATUS_SUCCESS);
    ExpectNoViolation();
    LARGE_INTEGER timeout = Relative(1);
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &timeout);
    ExpectOneViolation("IRQL: KeWaitForSingleObject with a non-zero time-out at IRQL 2");
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    ExpectOneViolation("IRQL: KeWaitForSingleObject without a time-out at IRQL 2");
}

TEST_F(SyncTest, WaitingOnSomethingThatIsNoDispatcherObjectIsReported) {
    CollectViolations();
    unsigned char garbage[32];
    // The bytes are not a recognised dispatcher object, so the wait reports it and returns
    // STATUS_INVALID_PARAMETER.
    std::fill(std::begin(garbage), std::end(garbage), 0xCD);
    EXPECT_EQ(KeWaitForSingleObject(garbage, Executive, KernelMode, FALSE, nullptr),
              STATUS_INVALID_PARAMETER);
    ExpectOneViolation("not an initialised event, mutex or timer");
}

// ---------------------------------------------------------------- mutexes

TEST_F(SyncTest, TheOwnerMayAcquireAMutexAgainAndMustReleaseEachTime) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    // KeReadStateMutex reads 1 when free, 0 when held once and -1 when held twice. KeReleaseMutex
    // returns the state from before the release. HeldMutexes counts mutexes, not acquisitions, so
    // it stays 1 until the last release.
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(KeReadStateMutex(&mutex), -1);
    EXPECT_NE(mutex.OwnerThread, nullptr);
    EXPECT_EQ(host().sync().HeldMutexes(), 1u);
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), -1);
    EXPECT_EQ(host().sync().HeldMutexes(), 1u) << "still held once";
    EXPECT_EQ(KeReleaseMutex(&mutex, FALSE), 0);
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    EXPECT_EQ(mutex.OwnerThread, nullptr);
    EXPECT_EQ(host().sync().HeldMutexes(), 0u);
}

TEST_F(SyncTest, ReleasingAFreeMutexOrAnotherThreadsMutexIsAViolation) {
    CollectViolations();
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    KeReleaseMutex(&mutex, FALSE);
    ExpectOneViolation("lock: KeReleaseMutex of mutex");
    ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // A second std::thread is not the owner. Its release is reported, and the state stays at 0.
    std::thread other([&mutex] { KeReleaseMutex(&mutex, FALSE); });
    other.join();
    ExpectOneViolation("by a thread that does not own it");
    EXPECT_EQ(KeReadStateMutex(&mutex), 0) << "the wrong release changed nothing";
    KeReleaseMutex(&mutex, FALSE);
}

// Not inlined and not a tail call, even optimised: the report must name it.
__attribute__((noinline)) void TakeMutex(KMUTEX* mutex) {
    KeWaitForSingleObject(mutex, Executive, KernelMode, FALSE, nullptr);
    asm volatile("" ::: "memory");
}

TEST_F(SyncTest, AMutexHeldAtTheEndIsReportedWithTheSiteThatTookIt) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    TakeMutex(&mutex);
    // FinalChecks returns end-of-run problems as strings. rfind with position 0 tests for a
    // prefix, and the function name proves the acquisition site was captured.
    std::vector<std::string> problems = host().verifier().FinalChecks();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("lock: mutex ", 0), 0u) << problems[0];
    EXPECT_NE(problems[0].find("still held, acquired at "), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find("TakeMutex+0x"), std::string::npos) << problems[0];
    KeReleaseMutex(&mutex, FALSE);
}

TEST_F(SyncTest, FreeingPoolThatHoldsAHeldMutexIsAViolation) {
    CollectViolations();
    auto* mutex = static_cast<KMUTEX*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KMUTEX), 1));
    KeInitializeMutex(mutex, 0);
    TakeMutex(mutex);
    // Freeing the block that holds the still-held mutex is reported, and the host then stops
    // counting that mutex as held.
    ExFreePool(mutex);
    ExpectOneViolation("freed while it holds mutex");
    EXPECT_EQ(host().sync().HeldMutexes(), 0u);
}

// ---------------------------------------------------------------- spin locks

TEST_F(SyncTest, ASpinLockRaisesToDispatchAndRestoresTheCallersLevel) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    // The old level is saved in old and the IRQL is raised to DISPATCH_LEVEL. Releasing with old
    // restores PASSIVE_LEVEL.
    KeAcquireSpinLock(&lock, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    EXPECT_EQ(host().sync().HeldSpinLocks(), 1u);
    KeReleaseSpinLock(&lock, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    host::IrqlScope dispatch;
    // The DPC-level variants leave the IRQL alone, so it stays at the scope's level.
    KeAcquireSpinLockAtDpcLevel(&lock);
    KeReleaseSpinLockFromDpcLevel(&lock);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
}

TEST_F(SyncTest, SpinLockMisuseIsReported) {
    CollectViolations();
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);

    // Both DPC-level variants expect the caller already at DISPATCH_LEVEL, so calling them at IRQL
    // 0 is reported.
    KeAcquireSpinLockAtDpcLevel(&lock);
    ExpectOneViolation("IRQL: KeAcquireSpinLockAtDpcLevel at IRQL 0");
    KeReleaseSpinLockFromDpcLevel(&lock);
    ExpectOneViolation("IRQL: KeReleaseSpinLockFromDpcLevel at IRQL 0");

    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    KIRQL again;
    // A second acquire by the same thread is reported; again is never used to release.
    KeAcquireSpinLock(&lock, &again);
    ExpectOneViolation("that this thread already holds");
    KeReleaseSpinLock(&lock, old);
    ExpectNoViolation();
    {
        host::IrqlScope dispatch;
        KeReleaseSpinLockFromDpcLevel(&lock);
    }
    ExpectOneViolation("which this thread does not hold");
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(SyncTest, ASpinLockHeldAtTheEndIsReported) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    KIRQL old;
    KeAcquireSpinLock(&lock, &old);
    std::vector<std::string> problems = host().verifier().FinalChecks();
    // The IRQL problem comes first in the list and the spin lock problem second.
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "irql: the main thread ends at IRQL 2, not PASSIVE_LEVEL");
    EXPECT_EQ(problems[1].rfind("lock: spin lock ", 0), 0u) << problems[1];
    EXPECT_NE(problems[1].find("still held, acquired at "), std::string::npos);
    KeReleaseSpinLock(&lock, old);
}

// ---------------------------------------------------------------- critical regions

TEST_F(SyncTest, CriticalRegionsMustBalance) {
    CollectViolations();
    KeEnterCriticalRegion();
    KeEnterCriticalRegion();
    KeLeaveCriticalRegion();
    ExpectNoViolation();
    std::vector<std::string> problems = host().verifier().FinalChecks();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              "critical region: the main thread entered 1 more critical region(s) than it left");
    KeLeaveCriticalRegion();
    // The first leave balances the count; the second has no matching enter and is reported.
    KeLeaveCriticalRegion();
    ExpectOneViolation("KeLeaveCriticalRegion without a matching KeEnterCriticalRegion");
}

// ---------------------------------------------------------------- timers and delays

TEST_F(SyncTest, ASynchronizationTimerWaitTakesItsDueTimeAndResets) {
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    EXPECT_FALSE(KeSetTimer(&timer, Relative(100), nullptr));
    EXPECT_TRUE(host().sync().IsTimerArmed(&timer));
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    // The host starts at virtual zero, so the infinite wait ends exactly at the 100 ms due time.
    // The timer then counts as disarmed because it has no period.
    EXPECT_EQ(Now(), Milliseconds(100));
    EXPECT_FALSE(KeReadStateTimer(&timer)) << "a synchronization timer resets on the wait";
    EXPECT_FALSE(host().sync().IsTimerArmed(&timer));
}

TEST_F(SyncTest, ANotificationTimerStaysSignalledUntilSetAgain) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, Absolute(20), nullptr);
    LARGE_INTEGER timeout = Relative(5);
    // The 5 ms wait ends before the 20 ms due time. The infinite wait then moves the clock to 20.
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &timeout),
              STATUS_TIMEOUT);
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(Now(), Milliseconds(20));
    EXPECT_TRUE(KeReadStateTimer(&timer));
    // A signalled notification timer satisfies further waits at once. Only re-arming it clears the
    // state.
    EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
    KeSetTimer(&timer, Relative(1), nullptr);
    EXPECT_FALSE(KeReadStateTimer(&timer));
    // KeCancelTimer returns TRUE only while the timer is armed.
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(KeCancelTimer(&timer));
}

struct DpcRecord {
    int runs = 0;
    KIRQL irql = PASSIVE_LEVEL;
    host::VirtualTime last = 0;
    PVOID context = nullptr;
};

// The context is the DpcRecord given to KeInitializeDpc. The routine records the run count, IRQL
// and virtual time of each run.
void RecordDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* record = static_cast<DpcRecord*>(context);
    ++record->runs;
    record->irql = KeGetCurrentIrql();
    record->last = host::Host::Current().scheduler().Now();
    record->context = context;
}

TEST_F(SyncTest, ATimersDpcRunsAtDispatchLevelWhenItFires) {
    DpcRecord record;
    KDPC dpc;
    KeInitializeDpc(&dpc, RecordDpc, &record);
    KTIMER timer;
    KeInitializeTimer(&timer);
    KeSetTimer(&timer, Relative(7), &dpc);
    // The re-arm replaces the 7 ms due time, so only one run happens, at 8 ms.
    EXPECT_TRUE(KeSetTimer(&timer, Relative(8), &dpc)) << "setting an armed timer re-arms it";
    scheduler().RunUntilIdle();
    EXPECT_EQ(record.runs, 1);
    EXPECT_EQ(record.irql, DISPATCH_LEVEL);
    EXPECT_EQ(record.last, Milliseconds(8));
    EXPECT_EQ(record.context, &record);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(SyncTest, APeriodicTimerFiresEveryPeriodUntilCancelled) {
    DpcRecord record;
    KDPC dpc;
    KeInitializeDpc(&dpc, RecordDpc, &record);
    KTIMER timer;
    KeInitializeTimerEx(&timer, NotificationTimer);
    // The due time is 10 ms and the period 25 ms. Within 100 ms it fires at 10, 35, 60 and 85; the
    // next would be 110.
    KeSetTimerEx(&timer, Relative(10), 25, &dpc);
    scheduler().AdvanceBy(Milliseconds(100));
    EXPECT_EQ(record.runs, 4);  // 10, 35, 60, 85 ms
    EXPECT_EQ(record.last, Milliseconds(85));
    EXPECT_TRUE(KeCancelTimer(&timer));
    // After the cancel, a further 100 ms brings no run.
    scheduler().AdvanceBy(Milliseconds(100));
    EXPECT_EQ(record.runs, 4);
}

__attribute__((noinline)) void ArmTimer(KTIMER* timer) {
    KeSetTimer(timer, Relative(500), nullptr);
    asm volatile("" ::: "memory");
}

TEST_F(SyncTest, AnArmedTimerAtTheEndIsReportedWithItsSite) {
    KTIMER timer;
    KeInitializeTimer(&timer);
    ArmTimer(&timer);
    std::vector<std::string> problems = host().verifier().FinalChecks();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].rfind("timer: timer ", 0), 0u) << problems[0];
    // The relative 500 ms from virtual zero appears as a due time of 0.500000 s.
    EXPECT_NE(problems[0].find("still armed, due at 0.500000 s, set at "), std::string::npos)
        << problems[0];
    EXPECT_NE(problems[0].find("ArmTimer+0x"), std::string::npos) << problems[0];
    KeCancelTimer(&timer);
}

TEST_F(SyncTest, FreeingPoolThatHoldsAnArmedTimerIsAViolationAndDisarmsIt) {
    CollectViolations();
    auto* timer = static_cast<KTIMER*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER), 1));
    KeInitializeTimer(timer);
    KeSetTimer(timer, Relative(5), nullptr);
    // Freeing the block is reported, and the timer in it is disarmed as well.
    ExFreePool(timer);
    ExpectOneViolation("freed while it holds armed timer");
    scheduler().RunUntilIdle();  // the expiry must not touch the freed block
    EXPECT_EQ(host().sync().ArmedTimers(), 0u);
}

TEST_F(SyncTest, DelaysAdvanceTheClockAndRunWhatIsDueMeanwhile) {
    std::vector<host::VirtualTime> ran;
    scheduler().At(
        Milliseconds(2), [&] { ran.push_back(Now()); }, "during");
    scheduler().At(
        Milliseconds(9), [&] { ran.push_back(Now()); }, "after");
    LARGE_INTEGER interval = Relative(5);
    // The delay runs the item due at 2 ms, stops at 5 ms, and leaves the 9 ms item queued.
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
    EXPECT_EQ(Now(), Milliseconds(5));
    EXPECT_EQ(ran, std::vector<host::VirtualTime>{Milliseconds(2)});

    interval = Absolute(3);  // already past
    // An absolute time that is already past returns without moving the clock.
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    EXPECT_EQ(Now(), Milliseconds(5));
    interval = Absolute(9);
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    // Reaching 9 ms runs the item due at exactly that time, so both items have run.
    EXPECT_EQ(Now(), Milliseconds(9));
    EXPECT_EQ(ran.size(), 2u);
}

TEST_F(SyncTest, DelayingAboveApcLevelIsAViolationAndDoesNotWait) {
    CollectViolations();
    LARGE_INTEGER interval = Relative(5);
    {
        host::IrqlScope dispatch;
        // Above APC_LEVEL the delay is reported and skipped, so the clock stays at zero.
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    ExpectOneViolation("IRQL: KeDelayExecutionThread at IRQL 2, above APC_LEVEL");
    EXPECT_EQ(Now(), 0u);
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    // At APC_LEVEL the delay is allowed and moves the clock by the full 5 ms.
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
    KeLowerIrql(old);
    ExpectNoViolation();
    EXPECT_EQ(Now(), Milliseconds(5));
}

TEST_F(SyncTest, ClocksFollowVirtualTime) {
    scheduler().AdvanceBy(Milliseconds(1234));
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    EXPECT_EQ(now.QuadPart, host::kSystemTimeEpoch + 1234 * kTicksPerMillisecond);
    // Interrupt time counts from zero with no epoch: 1234 ms is 12,340,000 ticks.
    EXPECT_EQ(KeQueryInterruptTime(), 1234u * kTicksPerMillisecond);
}

}  // namespace
