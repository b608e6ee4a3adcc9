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
    Scheduler();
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

    size_t PendingEvents() const;
    size_t PendingEvents(WorkLevel level) const;
    // Descriptions of pending events, for leak and hang reports.
    std::string DescribePending() const;

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace host
