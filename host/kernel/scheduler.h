// The virtual clock and its event queue. Every delay, timer, wait time-out and
// device latency is an event here; nothing sleeps on the wall clock.
//
// Deterministic mode (the default): events run on the thread that waits or
// advances time, in time order, ties broken by the order they were scheduled.
// Same inputs, same trace.
//
// Each event is marked with the level of the work it does. DISPATCH_LEVEL work
// (USB completions, timers, DPCs, what a device does on its own) may run
// inside any wait. Passive-level work (plug-and-play processing) calls driver
// callbacks that may block, so it never runs nested inside a thread that is
// blocked in a driver callback: a kernel wait runs DISPATCH_LEVEL work only,
// and passive work waits until the thread is back at top level (Settle,
// AdvanceBy, RunUntilIdle, a harness's own RunUntil).
//
// Concurrent mode: DISPATCH_LEVEL work runs on a thread of its own, the
// dispatch lane, as another processor would run completions, timer DPCs and
// device reports, while passive-level threads go on with their calls. The
// virtual clock stays the one time base and the lane owns it: time moves only
// when every passive thread is blocked (in a wait, a delay, a join) and no
// event is running, and then only to the next event or the nearest wait's
// deadline. A passive thread's wait sleeps until something it may be waiting
// for changed (an event ran, an object was signalled: Wake) and looks again.
// Passive-level work still runs on a passive thread waiting at top level.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace host {

using VirtualTime = uint64_t;  // nanoseconds since the host was created
using EventId = uint64_t;      // 0 is never a valid id

constexpr VirtualTime kNever = UINT64_MAX;

enum class WorkLevel { Dispatch, Passive };
enum class SchedulerMode { Deterministic, Concurrent };
constexpr VirtualTime Microseconds(uint64_t n) {
    return n * 1000ull;
}
constexpr VirtualTime Milliseconds(uint64_t n) {
    return n * 1000000ull;
}
constexpr VirtualTime Seconds(uint64_t n) {
    return n * 1000000000ull;
}

// "1.002125 s": seconds with microseconds, for reports and traces.
std::string FormatVirtualTime(VirtualTime t);

class Scheduler {
  public:
    // The thread that creates the scheduler is its first passive thread.
    explicit Scheduler(SchedulerMode mode = SchedulerMode::Deterministic);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    VirtualTime Now() const;

    // Schedules fn to run at the given virtual time (never earlier than Now()).
    // `what` names the event in traces and in the hang report.
    EventId At(VirtualTime when, std::function<void()> fn, std::string what,
               WorkLevel level = WorkLevel::Dispatch);
    EventId After(VirtualTime delay, std::function<void()> fn, std::string what,
                  WorkLevel level = WorkLevel::Dispatch);
    // True when the event was still pending and will not run.
    bool Cancel(EventId id);

    // Runs due events in time order until done() holds (checked before each
    // event) or the clock would pass `deadline`; in the latter case the clock is
    // set to the deadline. Returns done(). With no deadline and no event left
    // while done() is false, the wait can never end: that is reported to the
    // verifier as a hang and false is returned. `passive_work` false: the
    // caller is blocked inside a driver callback, and passive-level events
    // stay queued (they do not count as pending for the hang check either).
    bool RunUntil(const std::function<bool()>& done, VirtualTime deadline, const char* waiter,
                  bool passive_work = true);

    // Runs every event due up to Now() + delta, then sets the clock there.
    void AdvanceBy(VirtualTime delta);
    // Runs events until none is left or the clock reaches the limit.
    void RunUntilIdle(VirtualTime limit = kNever);

    SchedulerMode mode() const;
    // Concurrent mode: something a blocked thread may be waiting for changed
    // (an event or timer was signalled, a mutex released); every blocked
    // thread looks at its condition again. Nothing to do in deterministic mode.
    void Wake();
    // Concurrent mode: passive threads other than the one that created the
    // scheduler. AddPassiveThread is called by the thread that starts the new
    // one, before it starts, so that time cannot move in between;
    // RemovePassiveThread by the thread itself as it ends.
    void AddPassiveThread();
    void RemovePassiveThread();
    // Concurrent mode: runs `blocking` (a join of another passive thread) with
    // the calling thread counted as blocked, so that time may move meanwhile.
    void WhileBlocked(const std::function<void()>& blocking);
    // Concurrent mode: the lane stops and joins; what is still queued never
    // runs. The host calls it once nothing of the machine is left to complete.
    void StopLane();

    size_t PendingEvents() const;
    size_t PendingEvents(WorkLevel level) const;
    // Descriptions of pending events, for leak and hang reports.
    std::string DescribePending() const;

  private:
    bool RunUntilConcurrent(const std::function<bool()>& done, VirtualTime deadline,
                            const char* waiter, bool passive_work);

    struct Impl;
    Impl* impl_;
};

}  // namespace host
