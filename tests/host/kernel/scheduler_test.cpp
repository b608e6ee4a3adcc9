/*
 * Checks the host's virtual-time scheduler. Events run in time order, with ties in scheduling
 * order, and can be cancelled or schedule and cancel others; an event given a past time runs at
 * once. RunUntil, RunUntilIdle and AdvanceBy move the clock up to a condition, a limit or a
 * deadline, and a wait that nothing can end is reported as a hang. Passive-level work waits until
 * the waiting thread is back at top level.
 */
#include "host/kernel/scheduler.h"

#include <string>
#include <vector>

#include "platform/kernel.h"
#include "tests/host/kernel_test.h"

namespace {

using host::Microseconds;
using host::Milliseconds;
using host::Seconds;

class SchedulerTest : public KernelTest {
  protected:
    host::Scheduler& scheduler() { return host().scheduler(); }
    // Names of recorded events, each with the virtual time it ran at, in run order.
    std::vector<std::string> trace_;

    // Schedules an event that appends name@time to trace_ and returns its id for Cancel. The trace
    // shows time in nanoseconds, so 2 ms appears as 2000000.
    host::EventId Record(host::VirtualTime when, const std::string& name) {
        return scheduler().At(
            when,
            [this, name] { trace_.push_back(name + "@" + std::to_string(scheduler().Now())); },
            name);
    }
};

TEST_F(SchedulerTest, RunsEventsInTimeOrderAndTiesInSchedulingOrder) {
    Record(300, "c");
    Record(100, "a1");
    Record(200, "b");
    Record(100, "a2");
    Record(100, "a3");
    scheduler().RunUntilIdle();
    EXPECT_EQ(trace_, (std::vector<std::string>{"a1@100", "a2@100", "a3@100", "b@200", "c@300"}));
    EXPECT_EQ(scheduler().Now(), 300u);
}

TEST_F(SchedulerTest, CancelledEventsNeverRun) {
    Record(100, "a");
    host::EventId b = Record(200, "b");
    Record(300, "c");
    EXPECT_TRUE(scheduler().Cancel(b));
    EXPECT_FALSE(scheduler().Cancel(b)) << "a second cancel finds nothing pending";
    EXPECT_EQ(scheduler().PendingEvents(), 2u);
    scheduler().RunUntilIdle();
    EXPECT_EQ(trace_, (std::vector<std::string>{"a@100", "c@300"}));
    EXPECT_FALSE(scheduler().Cancel(1)) << "an event that ran cannot be cancelled";
}

TEST_F(SchedulerTest, EventsScheduleAndCancelOtherEvents) {
    host::EventId doomed = Record(500, "doomed");
    // The parent itself is not recorded. It cancels doomed, and the child it schedules 50 later
    // runs at 150, so the clock ends at 150 rather than 500.
    scheduler().At(
        100,
        [&] {
            Record(scheduler().Now(), "same-time");  // runs after this one, at the same time
            scheduler().After(
                50, [&] { trace_.push_back("child"); }, "child");
            scheduler().Cancel(doomed);
        },
        "parent");
    scheduler().RunUntilIdle();
    EXPECT_EQ(trace_, (std::vector<std::string>{"same-time@100", "child"}));
    EXPECT_EQ(scheduler().Now(), 150u);
}

TEST_F(SchedulerTest, EventsInThePastRunNow) {
    scheduler().AdvanceBy(1000);
    // Time 10 is already past at 1000, so the event runs at the current time and the clock never
    // goes back.
    Record(10, "late");
    scheduler().RunUntilIdle();
    EXPECT_EQ(trace_, (std::vector<std::string>{"late@1000"}));
}

TEST_F(SchedulerTest, RunUntilStopsWhenDoneBeforeLaterEvents) {
    bool flag = false;
    scheduler().At(
        Milliseconds(3), [&] { flag = true; }, "set flag");
    Record(Milliseconds(5), "later");
    // RunUntil returns true once the condition holds, stopping right after the 3 ms event and
    // leaving the 5 ms event pending.
    EXPECT_TRUE(scheduler().RunUntil([&] { return flag; }, host::kNever, "test"));
    EXPECT_EQ(scheduler().Now(), Milliseconds(3));
    EXPECT_TRUE(trace_.empty());
    EXPECT_EQ(scheduler().PendingEvents(), 1u);
    scheduler().RunUntilIdle();
}

TEST_F(SchedulerTest, RunUntilADeadlineSetsTheClockThere) {
    Record(Milliseconds(2), "due");
    Record(Milliseconds(20), "after the deadline");
    // The 2 ms event runs and the 20 ms one does not. The clock is then set to the 10 ms deadline,
    // though no event lies there.
    EXPECT_FALSE(scheduler().RunUntil([] { return false; }, Milliseconds(10), "test"));
    EXPECT_EQ(scheduler().Now(), Milliseconds(10));
    EXPECT_EQ(trace_, (std::vector<std::string>{"due@2000000"}));
    scheduler().RunUntilIdle();
}

TEST_F(SchedulerTest, AdvanceByRunsWhatIsDueIncludingTheEnd) {
    Record(Microseconds(100), "a");
    Record(Microseconds(250), "edge");
    Record(Microseconds(251), "beyond");
    // The end is inclusive: the event at exactly 250 us runs, and the one at 251 us stays pending.
    scheduler().AdvanceBy(Microseconds(250));
    EXPECT_EQ(trace_, (std::vector<std::string>{"a@100000", "edge@250000"}));
    EXPECT_EQ(scheduler().Now(), Microseconds(250));
    scheduler().RunUntilIdle();
}

TEST_F(SchedulerTest, RunUntilIdleStopsAtItsLimit) {
    Record(Seconds(1), "a");
    Record(Seconds(3), "b");
    scheduler().RunUntilIdle(Seconds(2));
    EXPECT_EQ(trace_, (std::vector<std::string>{"a@1000000000"}));
    EXPECT_EQ(scheduler().Now(), Seconds(2));
    // DescribePending lists each pending event as its time, written as FormatVirtualTime writes
    // it, followed by its name.
    EXPECT_NE(scheduler().DescribePending().find("at 3.000000 s: b"), std::string::npos)
        << scheduler().DescribePending();
    scheduler().RunUntilIdle();
}

TEST_F(SchedulerTest, AWaitThatCanNeverEndIsReportedAsAHang) {
    CollectViolations();
    // With no deadline and nothing scheduled, the wait could never end, so it returns false and
    // reports a hang that names the waiter.
    EXPECT_FALSE(scheduler().RunUntil([] { return false; }, host::kNever, "the test's waiter"));
    ExpectOneViolation("hang: the test's waiter can never end");
}

TEST_F(SchedulerTest, AWaitWithADeadlineIsNoHang) {
    EXPECT_FALSE(scheduler().RunUntil([] { return false; }, Seconds(1), "bounded"));
    EXPECT_EQ(scheduler().Now(), Seconds(1));
}

TEST_F(SchedulerTest, NestedWaitsKeepTheClockMonotonic) {
    // An event that itself waits past the outer deadline: the outer wait
    // returns without moving the clock back.
    scheduler().At(
        Milliseconds(1),
        [&] { scheduler().RunUntil([] { return false; }, Milliseconds(50), "inner"); }, "nested");
    // The inner wait, started by the 1 ms event, runs on to 50 ms, which is past the outer 10 ms
    // deadline. The outer wait then returns false and leaves the clock at 50 ms.
    EXPECT_FALSE(scheduler().RunUntil([] { return false; }, Milliseconds(10), "outer"));
    EXPECT_EQ(scheduler().Now(), Milliseconds(50));
}

TEST(VirtualTimeText, ShowsSecondsWithMicroseconds) {
    EXPECT_EQ(host::FormatVirtualTime(0), "0.000000 s");
    // Seconds are shown with six decimals: 1 s plus 2125 us is 1.002125 s.
    EXPECT_EQ(host::FormatVirtualTime(Seconds(1) + Microseconds(2125)), "1.002125 s");
}

TEST_F(SchedulerTest, PassiveWorkWaitsForTheWaitingThreadToReturnToTopLevel) {
    scheduler().At(
        Microseconds(10), [&] { trace_.push_back("pnp"); }, "pnp work", host::WorkLevel::Passive);
    Record(Microseconds(20), "completion");
    // A driver waits (a kernel wait): only DISPATCH_LEVEL work runs meanwhile.
    LARGE_INTEGER delay;
    delay.QuadPart = -500;  // 50 us
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    // During the 50 us wait the 20 us completion runs, but the 10 us passive event does not, even
    // though its time has passed.
    EXPECT_EQ(trace_, std::vector<std::string>{"completion@20000"});
    EXPECT_EQ(scheduler().PendingEvents(host::WorkLevel::Passive), 1u);
    // AdvanceBy(0) from top level runs the overdue passive event without moving the clock.
    scheduler().AdvanceBy(0);
    EXPECT_EQ(trace_, (std::vector<std::string>{"completion@20000", "pnp"}));
}

TEST_F(SchedulerTest, AWaitThatOnlyPassiveWorkCouldEndIsAHang) {
    CollectViolations();
    scheduler().At(
        Microseconds(10), [] {}, "pnp: device arrivals and removals", host::WorkLevel::Passive);
    KEVENT never;
    KeInitializeEvent(&never, NotificationEvent, FALSE);
    // The event is never signalled and the timeout is null, so only the passive event is left to
    // run, and it cannot run during the wait. The wait therefore ends with STATUS_TIMEOUT.
    EXPECT_EQ(KeWaitForSingleObject(&never, Executive, KernelMode, FALSE, nullptr), STATUS_TIMEOUT);
    ExpectOneViolation("passive-level work waits for the thread to leave the driver");
    scheduler().RunUntilIdle();
}

}  // namespace
