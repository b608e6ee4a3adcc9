// The kernel's objects when completions, timers and device reports run on a
// second processor (the host's concurrent mode) while passive threads call in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/kernel/passive_thread.h"
#include "host/kernel/pool.h"
#include "host/kernel/scheduler.h"
#include "host/verifier/verifier.h"
#include "platform/kernel.h"
#include "tests/support/host_test.h"

namespace {

constexpr ULONG kTestTag = 0x74736554;  // "Test" as the pool prints it

// Kernel due times that are negative are relative counts of 100-ns units, so 1 ms becomes -10000;
// a zero argument gives a zero delay.
LARGE_INTEGER RelativeMs(LONGLONG ms) {
    LARGE_INTEGER due;
    due.QuadPart = -ms * 10000;
    return due;
}

class ConcurrentKernelTest : public HostTest {
  protected:
    // Runs every test with completions, timers and reports on a second processor; clock() is the
    // host's virtual scheduler.
    ConcurrentKernelTest() : HostTest(ConcurrentHost()) {}
    host::Scheduler& clock() { return host().scheduler(); }
};

TEST_F(ConcurrentKernelTest, ASynchronizationEventWakesOneWaiterPerSignal) {
    KEVENT event;
    KeInitializeEvent(&event, SynchronizationEvent, FALSE);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr),
                  STATUS_SUCCESS);
        ++woken;
    };
    host::PassiveThread first(waiter);
    host::PassiveThread second(waiter);
    // Letting virtual time pass gives both threads time to block before any signal, so a zero here
    // shows a wait that returned early.
    clock().AdvanceBy(host::Milliseconds(1));
    EXPECT_EQ(woken.load(), 0);
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    // A synchronization event resets as it releases one waiter, so a single KeSetEvent must raise
    // the count to exactly 1 within the 10 ms deadline.
    clock().RunUntil([&] { return woken.load() == 1; }, clock().Now() + host::Milliseconds(10),
                     "one waiter");
    clock().AdvanceBy(host::Milliseconds(1));
    EXPECT_EQ(woken.load(), 1) << "one signal of a synchronization event woke two waiters";
    KeSetEvent(&event, IO_NO_INCREMENT, FALSE);
    first.Join();
    second.Join();
    EXPECT_EQ(woken.load(), 2);
    // The second signal was taken by the second waiter, which leaves the event non-signalled.
    EXPECT_EQ(KeReadStateEvent(&event), 0);
}

TEST_F(ConcurrentKernelTest, AMutexHasOneOwnerWhileOwnersWaitInside) {
    KMUTEX mutex;
    KeInitializeMutex(&mutex, 0);
    int inside = 0;  // guarded by the mutex: a second owner is a race the sanitizer sees
    int most_inside = 0;
    int entries = 0;
    auto worker = [&] {
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, nullptr),
                      STATUS_SUCCESS);
            ++inside;
            // most_inside keeps the peak number of holders, which is 1 if no two threads ever held
            // the mutex together.
            most_inside = std::max(most_inside, inside);
            LARGE_INTEGER pause = RelativeMs(1);
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
            ++entries;
            --inside;
            KeReleaseMutex(&mutex, FALSE);
        }
    };
    {
        host::PassiveThread a(worker);
        host::PassiveThread b(worker);
        host::PassiveThread c(worker);
    }
    EXPECT_EQ(most_inside, 1);
    // Three workers of twenty entries each make 60.
    EXPECT_EQ(entries, 60);
    // A state of 1 means the mutex is signalled again, with no owner after the last release.
    EXPECT_EQ(KeReadStateMutex(&mutex), 1);
    // Sixty holds of one millisecond each, one after another.
    EXPECT_GE(clock().Now(), host::Milliseconds(60));
}

TEST_F(ConcurrentKernelTest, TimeStandsStillWhileAPassiveThreadRuns) {
    std::atomic<bool> checked{false};
    host::PassiveThread busy([&] {
        host::VirtualTime start = clock().Now();
        for (int i = 0; i < 2000; ++i) {
            std::this_thread::yield();
            // Virtual time advances only between threads' runs, so 2000 yields inside one run must
            // all read the same instant.
            ASSERT_EQ(clock().Now(), start) << "the clock moved while a thread was running";
        }
        checked = true;
    });
    clock().AdvanceBy(host::Seconds(1));
    busy.Join();
    EXPECT_TRUE(checked.load());
    // The clock starts at zero here, so this also shows that AdvanceBy moved it by exactly one
    // second.
    EXPECT_EQ(clock().Now(), host::Seconds(1));
}

TEST_F(ConcurrentKernelTest, ATopLevelWaitSeesTheMachineBetweenEvents) {
    // A re-enumerating receiver leaves its boot state before the bus has the
    // new device: a settle condition that looked in between took a unit still
    // on its way back for a settled one.
    std::atomic<bool> left_boot{false};
    std::atomic<bool> on_bus{false};
    std::atomic<bool> seen_between{false};
    // The event writes two flags with yields between them; RunUntil must test its condition only
    // between whole events, or it could catch left_boot without on_bus.
    clock().After(
        host::Milliseconds(1),
        [&] {
            left_boot = true;
            for (int i = 0; i < 2000; ++i) std::this_thread::yield();
            on_bus = true;
        },
        "test: a unit re-enumerates");
    clock().RunUntil(
        [&] {
            if (left_boot.load() && !on_bus.load()) seen_between = true;
            return on_bus.load();
        },
        clock().Now() + host::Milliseconds(10), "test: settle");
    EXPECT_FALSE(seen_between.load()) << "the condition saw an event half done";
    EXPECT_TRUE(on_bus.load());
}

struct DpcRecord {
    std::atomic<int> runs{0};
    // Starts true; any run below or above DISPATCH_LEVEL clears it for good.
    std::atomic<bool> at_dispatch{true};
};

VOID CountDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* record = static_cast<DpcRecord*>(context);
    if (KeGetCurrentIrql() != DISPATCH_LEVEL) record->at_dispatch = false;
    ++record->runs;
}

TEST_F(ConcurrentKernelTest, TimersOnAStackAreCancelledWhileTheirExpiriesRun) {
    // A periodic timer set and cancelled over and over from a passive thread
    // while its expiries run on the lane: a cancel that returns leaves nothing
    // that touches the timer, which goes out of scope at once.
    DpcRecord record;
    host::PassiveThread setter([&] {
        for (int round = 0; round < 50; ++round) {
            KTIMER timer;
            KDPC dpc;
            KeInitializeTimerEx(&timer, NotificationTimer);
            KeInitializeDpc(&dpc, CountDpc, &record);
            // A 1 ms period keeps expiries coming until the cancel, so the lane is queuing DPCs
            // while this thread cancels.
            KeSetTimerEx(&timer, RelativeMs(1), 1, &dpc);
            // Waiting on the notification timer returns after its first expiry, so each round has
            // at least one DPC and 50 rounds reach at least 50 runs.
            EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr),
                      STATUS_SUCCESS);
            // Pauses of 0, 1 and 2 ms vary how many periodic expiries fall before the cancel.
            LARGE_INTEGER pause = RelativeMs(round % 3);
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
            // The timer and DPC live on the stack and are reused at the same addresses next round,
            // so an expiry left over after the cancel would touch a dead object.
            KeCancelTimer(&timer);
        }
    });
    setter.Join();
    EXPECT_GE(record.runs.load(), 50);
    EXPECT_TRUE(record.at_dispatch.load());
}

TEST_F(ConcurrentKernelTest, WaitsThatNothingCanEndAreReportedAsAHang) {
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    std::atomic<int> returned{0};
    // An empty handler is installed; the violation is read back afterwards with TakeViolations.
    host().verifier().SetHandler([](const std::string&) {});
    host::PassiveThread stuck([&] {
        EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr),
                  STATUS_TIMEOUT);
        ++returned;
    });
    // The main thread's own wait also has nothing that can end it, so both waits return
    // STATUS_TIMEOUT.
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr), STATUS_TIMEOUT);
    stuck.Join();
    EXPECT_EQ(returned.load(), 1);
    std::vector<std::string> violations = host().verifier().TakeViolations();
    ASSERT_FALSE(violations.empty());
    EXPECT_NE(violations.front().find("nothing can end its wait"), std::string::npos)
        << violations.front();
}

TEST_F(ConcurrentKernelTest, TwoProcessorsFreeingOneBlockMakeOneDoubleFree) {
    std::vector<std::string> seen;
    std::mutex seen_mutex;
    // Reports may arrive from either thread, so the handler appends under a lock.
    host().verifier().SetHandler([&](const std::string& violation) {
        std::lock_guard<std::mutex> lock(seen_mutex);
        seen.push_back(violation);
    });
    for (int round = 0; round < 100; ++round) {
        void* block = ExAllocatePoolWithTag(NonPagedPool, 64, kTestTag);
        ASSERT_NE(block, nullptr);
        std::thread other([block] { ExFreePoolWithTag(block, kTestTag); });
        // Both threads free the same block at once; exactly one of the two frees must be reported,
        // which gives one report per round.
        ExFreePoolWithTag(block, kTestTag);
        other.join();
    }
    host().verifier().TakeViolations();
    // One hundred rounds must give exactly one hundred double frees, neither missed nor counted
    // twice.
    ASSERT_EQ(seen.size(), 100u) << "each block freed twice is one double free";
    for (const std::string& violation : seen)
        EXPECT_NE(violation.find("double free"), std::string::npos) << violation;
}

}  // namespace
