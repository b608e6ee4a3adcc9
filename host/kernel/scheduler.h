// The virtual clock and its event queue. Every delay, timer, wait time-out and
// device latency is an event here; nothing sleeps on the wall clock.
//
// Deterministic mode (the default): events run on the thread that waits or
// advances time, in time order, ties broken by the order they were scheduled.
// Same inputs, same trace.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace host {

using VirtualTime = uint64_t;  // nanoseconds since the host was created
using EventId = uint64_t;      // 0 is never a valid id

constexpr VirtualTime kNever = UINT64_MAX;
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
    EventId At(VirtualTime when, std::function<void()> fn, std::string what);
    EventId After(VirtualTime delay, std::function<void()> fn, std::string what);
    // True when the event was still pending and will not run.
    bool Cancel(EventId id);

    // Runs due events in time order until done() holds (checked before each
    // event) or the clock would pass `deadline`; in the latter case the clock is
    // set to the deadline. Returns done(). With no deadline and no event left
    // while done() is false, the wait can never end: that is reported to the
    // verifier as a hang and false is returned.
    bool RunUntil(const std::function<bool()>& done, VirtualTime deadline, const char* waiter);

    // Runs every event due up to Now() + delta, then sets the clock there.
    void AdvanceBy(VirtualTime delta);
    // Runs events until none is left or the clock reaches the limit.
    void RunUntilIdle(VirtualTime limit = kNever);

    size_t PendingEvents() const;
    // Descriptions of pending events, for leak and hang reports.
    std::string DescribePending() const;

  private:
    struct Impl;
    Impl* impl_;
};

}  // namespace host
