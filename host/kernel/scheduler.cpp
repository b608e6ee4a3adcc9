#include "host/kernel/scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>

#include "host/host.h"
#include "host/kernel/thread_state.h"
#include "host/verifier/verifier.h"

namespace host {

namespace {

struct Event {
    std::function<void()> fn;
    std::string what;
};

// Ordered by time, ties by the order of scheduling (the id grows with it).
using EventKey = std::pair<VirtualTime, EventId>;
using Queue = std::map<EventKey, Event>;

struct Due {
    VirtualTime when;
    WorkLevel level;
};

}  // namespace

struct Scheduler::Impl {
    explicit Impl(SchedulerMode m) : mode(m) {}

    const SchedulerMode mode;
    mutable std::mutex mutex;
    VirtualTime now = 0;
    EventId last_id = 0;
    Queue dispatch_queue;
    Queue passive_queue;
    std::unordered_map<EventId, Due> due;  // id -> time and queue, for Cancel

    Queue& QueueOf(WorkLevel level) {
        return level == WorkLevel::Passive ? passive_queue : dispatch_queue;
    }
    // The next event the caller may run; false when there is none.
    bool Next(bool passive_work, Queue::iterator* slot, Queue** from) {
        auto dispatch = dispatch_queue.begin();
        auto passive = passive_queue.begin();
        bool has_dispatch = dispatch != dispatch_queue.end();
        bool has_passive = passive_work && passive != passive_queue.end();
        if (!has_dispatch && !has_passive) return false;
        if (has_dispatch && (!has_passive || dispatch->first < passive->first)) {
            *slot = dispatch;
            *from = &dispatch_queue;
        } else {
            *slot = passive;
            *from = &passive_queue;
        }
        return true;
    }

    // ---- concurrent mode; all under `mutex`
    std::thread lane;
    std::condition_variable lane_cv;     // the lane sleeps here
    std::condition_variable waiters_cv;  // blocked passive threads sleep here
    uint64_t wake_generation = 0;        // grows whenever a blocked thread should look again
    uint64_t hang_generation = 0;        // grows with each hang the lane reports
    int passive_threads = 1;             // the thread that created the scheduler
    int joining = 0;                     // passive threads in WhileBlocked
    // Passive threads asleep in a wait until something changes. A wake makes
    // them all runnable at once, before the system lets them run, so that
    // time cannot move while a woken thread has yet to look again.
    int sleepers = 0;
    int top_level_sleepers = 0;            // of those, the ones that may run passive work
    std::multiset<VirtualTime> deadlines;  // of the sleepers' waits that have one
    bool in_flight = false;                // the lane runs an event
    // Held by the lane while an event runs, and by a top-level wait while it
    // looks at its condition: a test's condition often reads several pieces of
    // the machine (plug and play, the bus, a receiver) that one event changes
    // one after another, and must see them between events, as it does when
    // one thread runs everything. Taken with `mutex` never held.
    std::mutex between_events;
    bool stopping = false;

    bool DispatchDue() const {
        return !dispatch_queue.empty() && dispatch_queue.begin()->first.first <= now;
    }
    bool Quiescent() const { return !in_flight && !DispatchDue(); }
    void WakeWaitersLocked() {
        ++wake_generation;
        sleepers = 0;
        top_level_sleepers = 0;
        deadlines.clear();
        waiters_cv.notify_all();
    }
    Event PopLocked(Queue& from) {
        auto slot = from.begin();
        if (now < slot->first.first) now = slot->first.first;
        due.erase(slot->first.second);
        Event event = std::move(slot->second);
        from.erase(slot);
        return event;
    }
    std::string HangText() const {
        std::string pending = "no event is pending and no time-out is set";
        if (!passive_queue.empty()) {
            pending += "; passive-level work waits for a thread to leave the driver: " +
                       passive_queue.begin()->second.what;
        }
        return pending;
    }
    void LaneLoop();
};

namespace {

thread_local bool t_on_lane = false;

void ReportHang(const std::string& detail) {
    if (Host::Exists()) Host::Current().verifier().Report("hang", detail);
}

// Each event on the lane is a DPC of its own: it must leave the processor as
// it found it, at PASSIVE_LEVEL with no critical region or mutex.
void CheckLaneLeftClean(const std::string& what) {
    ThreadState& state = CurrentThreadState();
    if (state.irql == PASSIVE_LEVEL && state.critical_regions == 0 && state.mutexes_held == 0)
        return;
    if (Host::Exists()) {
        Host::Current().verifier().Report(
            "IRQL", "the dispatch lane's event \"" + what + "\" returned at IRQL " +
                        std::to_string(state.irql) + " with " +
                        std::to_string(state.critical_regions) + " critical region(s) and " +
                        std::to_string(state.mutexes_held) + " mutex(es)");
    }
    state.irql = PASSIVE_LEVEL;
    state.critical_regions = 0;
    state.mutexes_held = 0;
}

}  // namespace

void Scheduler::Impl::LaneLoop() {
    t_on_lane = true;
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        if (stopping) return;
        if (DispatchDue()) {
            Event event = PopLocked(dispatch_queue);
            in_flight = true;
            lock.unlock();
            {
                std::lock_guard<std::mutex> running(between_events);
                event.fn();
            }
            CheckLaneLeftClean(event.what);
            event = Event{};  // what the event held goes before the lane looks again
            lock.lock();
            in_flight = false;
            WakeWaitersLocked();
            continue;
        }
        if (sleepers + joining >= passive_threads) {
            // Every passive thread waits: time may move, to the next event or
            // to the nearest deadline of a wait, whichever comes first.
            VirtualTime next = kNever;
            if (!dispatch_queue.empty()) next = dispatch_queue.begin()->first.first;
            if (!deadlines.empty()) next = std::min(next, *deadlines.begin());
            if (top_level_sleepers > 0 && !passive_queue.empty())
                next = std::min(next, passive_queue.begin()->first.first);
            if (next == kNever && joining == 0) {
                ++hang_generation;
                std::string text =
                    "every passive thread waits and nothing can end its wait: " + HangText();
                lock.unlock();
                ReportHang(text);
                lock.lock();
                WakeWaitersLocked();
                lane_cv.wait(lock);
                continue;
            }
            if (next != kNever && next > now) {
                now = next;
                WakeWaitersLocked();
                continue;
            }
        }
        lane_cv.wait(lock);
    }
}

std::string FormatVirtualTime(VirtualTime t) {
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%06llu s",
                  static_cast<unsigned long long>(t / 1000000000ull),
                  static_cast<unsigned long long>(t % 1000000000ull / 1000ull));
    return text;
}

Scheduler::Scheduler(SchedulerMode mode) : impl_(new Impl(mode)) {
    if (mode == SchedulerMode::Concurrent) {
        impl_->lane = std::thread([this] { impl_->LaneLoop(); });
    }
}

Scheduler::~Scheduler() {
    StopLane();
    delete impl_;
}

SchedulerMode Scheduler::mode() const {
    return impl_->mode;
}

void Scheduler::StopLane() {
    if (!impl_->lane.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
        impl_->lane_cv.notify_all();
        impl_->WakeWaitersLocked();
    }
    impl_->lane.join();
}

void Scheduler::Wake() {
    if (impl_->mode != SchedulerMode::Concurrent) return;
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->WakeWaitersLocked();
}

void Scheduler::AddPassiveThread() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    ++impl_->passive_threads;
}

void Scheduler::RemovePassiveThread() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    --impl_->passive_threads;
    impl_->lane_cv.notify_one();
}

void Scheduler::WhileBlocked(const std::function<void()>& blocking) {
    if (impl_->mode != SchedulerMode::Concurrent) {
        blocking();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        ++impl_->joining;
        impl_->lane_cv.notify_one();
    }
    blocking();
    std::lock_guard<std::mutex> lock(impl_->mutex);
    --impl_->joining;
}

VirtualTime Scheduler::Now() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->now;
}

EventId Scheduler::At(VirtualTime when, std::function<void()> fn, std::string what,
                      WorkLevel level) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (when < impl_->now) when = impl_->now;
    EventId id = ++impl_->last_id;
    impl_->QueueOf(level).emplace(EventKey{when, id}, Event{std::move(fn), std::move(what)});
    impl_->due.emplace(id, Due{when, level});
    if (impl_->mode == SchedulerMode::Concurrent) {
        impl_->lane_cv.notify_one();
        // A thread waiting at top level runs passive work itself.
        if (level == WorkLevel::Passive) impl_->WakeWaitersLocked();
    }
    return id;
}

EventId Scheduler::After(VirtualTime delay, std::function<void()> fn, std::string what,
                         WorkLevel level) {
    VirtualTime now = Now();
    VirtualTime when = delay > kNever - now ? kNever : now + delay;
    return At(when, std::move(fn), std::move(what), level);
}

bool Scheduler::Cancel(EventId id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto found = impl_->due.find(id);
    if (found == impl_->due.end()) return false;
    impl_->QueueOf(found->second.level).erase(EventKey{found->second.when, id});
    impl_->due.erase(found);
    return true;
}

bool Scheduler::RunUntil(const std::function<bool()>& done, VirtualTime deadline,
                         const char* waiter, bool passive_work) {
    if (impl_->mode == SchedulerMode::Concurrent)
        return RunUntilConcurrent(done, deadline, waiter, passive_work);
    for (;;) {
        if (done()) return true;
        Event event;
        {
            std::unique_lock<std::mutex> lock(impl_->mutex);
            Queue::iterator slot;
            Queue* from = nullptr;
            bool found = impl_->Next(passive_work, &slot, &from);
            if (!found && deadline == kNever) {
                std::string pending = "no event is pending and no time-out is set";
                if (!impl_->passive_queue.empty()) {
                    pending += "; passive-level work waits for the thread to leave the driver: " +
                               impl_->passive_queue.begin()->second.what;
                }
                lock.unlock();
                if (Host::Exists()) {
                    Host::Current().verifier().Report(
                        "hang", std::string(waiter) + " can never end: " + pending);
                }
                return false;
            }
            if (!found || slot->first.first > deadline) {
                // A nested wait may already have moved the clock past our deadline.
                if (impl_->now < deadline) impl_->now = deadline;
                lock.unlock();
                return done();
            }
            if (impl_->now < slot->first.first) impl_->now = slot->first.first;
            impl_->due.erase(slot->first.second);
            event = std::move(slot->second);
            from->erase(slot);
        }
        // Events run unlocked: they schedule, cancel and wait themselves.
        event.fn();
    }
}

bool Scheduler::RunUntilConcurrent(const std::function<bool()>& done, VirtualTime deadline,
                                   const char* waiter, bool passive_work) {
    Impl& d = *impl_;
    if (t_on_lane) {
        // DISPATCH_LEVEL work cannot wait for time to pass: nothing else would run it.
        ReportHang(std::string(waiter) + " waits on the dispatch lane, which runs the clock");
        return done();
    }
    // A wait inside the driver looks at dispatcher objects, whose state
    // changes in single atomic steps; it must see them while events run.
    auto holds = [&] {
        if (!passive_work) return done();
        std::lock_guard<std::mutex> between(d.between_events);
        return done();
    };
    std::unique_lock<std::mutex> lock(d.mutex);
    const uint64_t hang_seen = d.hang_generation;
    for (;;) {
        const uint64_t seen = d.wake_generation;
        lock.unlock();
        if (holds()) return true;
        lock.lock();
        if (d.wake_generation != seen) continue;
        if (d.hang_generation != hang_seen || d.stopping) {
            lock.unlock();
            return holds();
        }
        if (passive_work && !d.passive_queue.empty() &&
            d.passive_queue.begin()->first.first <= d.now) {
            Event event = d.PopLocked(d.passive_queue);
            lock.unlock();
            event.fn();
            event = Event{};
            lock.lock();
            d.WakeWaitersLocked();
            continue;
        }
        if (d.now >= deadline && d.Quiescent()) {
            lock.unlock();
            return holds();
        }
        ++d.sleepers;
        if (passive_work) ++d.top_level_sleepers;
        if (deadline != kNever) d.deadlines.insert(deadline);
        d.lane_cv.notify_one();
        // Whatever ends the sleep (a wake, a hang, the lane stopping) has
        // counted this thread runnable again already.
        d.waiters_cv.wait(lock, [&] {
            return d.wake_generation != seen || d.hang_generation != hang_seen || d.stopping;
        });
    }
}

void Scheduler::AdvanceBy(VirtualTime delta) {
    VirtualTime now = Now();
    VirtualTime deadline = delta >= kNever - now ? kNever - 1 : now + delta;
    RunUntil([] { return false; }, deadline, "AdvanceBy");
}

void Scheduler::RunUntilIdle(VirtualTime limit) {
    if (impl_->mode == SchedulerMode::Concurrent) {
        RunUntilConcurrent(
            [this] {
                std::lock_guard<std::mutex> lock(impl_->mutex);
                return impl_->dispatch_queue.empty() && impl_->passive_queue.empty() &&
                       !impl_->in_flight;
            },
            limit, "RunUntilIdle", true);
        return;
    }
    for (;;) {
        Event event;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            Queue::iterator slot;
            Queue* from = nullptr;
            if (!impl_->Next(true, &slot, &from)) return;
            if (slot->first.first > limit) {
                if (impl_->now < limit) impl_->now = limit;
                return;
            }
            if (impl_->now < slot->first.first) impl_->now = slot->first.first;
            impl_->due.erase(slot->first.second);
            event = std::move(slot->second);
            from->erase(slot);
        }
        event.fn();
    }
}

size_t Scheduler::PendingEvents() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->dispatch_queue.size() + impl_->passive_queue.size();
}

size_t Scheduler::PendingEvents(WorkLevel level) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->QueueOf(level).size();
}

std::string Scheduler::DescribePending() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::map<EventKey, const Event*> all;
    for (const auto& entry : impl_->dispatch_queue) all.emplace(entry.first, &entry.second);
    for (const auto& entry : impl_->passive_queue) all.emplace(entry.first, &entry.second);
    std::string text;
    for (const auto& entry : all) {
        text += "at " + FormatVirtualTime(entry.first.first) + ": " + entry.second->what + "\n";
    }
    return text;
}

}  // namespace host
