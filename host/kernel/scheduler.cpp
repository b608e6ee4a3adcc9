#include "host/kernel/scheduler.h"

#include <cstdio>
#include <map>
#include <unordered_map>
#include <utility>

#include "host/host.h"
#include "host/verifier/verifier.h"

namespace host {

namespace {

struct Event {
    std::function<void()> fn;
    std::string what;
};

// Ordered by time, ties by the order of scheduling (the id grows with it).
using EventKey = std::pair<VirtualTime, EventId>;

}  // namespace

struct Scheduler::Impl {
    mutable std::mutex mutex;
    VirtualTime now = 0;
    EventId last_id = 0;
    std::map<EventKey, Event> queue;
    std::unordered_map<EventId, VirtualTime> due;  // id -> time, for Cancel
};

std::string FormatVirtualTime(VirtualTime t) {
    char text[48];
    std::snprintf(text, sizeof text, "%llu.%06llu s",
                  static_cast<unsigned long long>(t / 1000000000ull),
                  static_cast<unsigned long long>(t % 1000000000ull / 1000ull));
    return text;
}

Scheduler::Scheduler() : impl_(new Impl) {}
Scheduler::~Scheduler() {
    delete impl_;
}

VirtualTime Scheduler::Now() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->now;
}

EventId Scheduler::At(VirtualTime when, std::function<void()> fn, std::string what) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (when < impl_->now) when = impl_->now;
    EventId id = ++impl_->last_id;
    impl_->queue.emplace(EventKey{when, id}, Event{std::move(fn), std::move(what)});
    impl_->due.emplace(id, when);
    return id;
}

EventId Scheduler::After(VirtualTime delay, std::function<void()> fn, std::string what) {
    VirtualTime now = Now();
    VirtualTime when = delay > kNever - now ? kNever : now + delay;
    return At(when, std::move(fn), std::move(what));
}

bool Scheduler::Cancel(EventId id) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto found = impl_->due.find(id);
    if (found == impl_->due.end()) return false;
    impl_->queue.erase(EventKey{found->second, id});
    impl_->due.erase(found);
    return true;
}

bool Scheduler::RunUntil(const std::function<bool()>& done, VirtualTime deadline,
                         const char* waiter) {
    for (;;) {
        if (done()) return true;
        Event event;
        {
            std::unique_lock<std::mutex> lock(impl_->mutex);
            if (impl_->queue.empty() && deadline == kNever) {
                std::string pending = "no event is pending and no time-out is set";
                lock.unlock();
                if (Host::Exists()) {
                    Host::Current().verifier().Report(
                        "hang", std::string(waiter) + " can never end: " + pending);
                }
                return false;
            }
            auto next = impl_->queue.begin();
            if (next == impl_->queue.end() || next->first.first > deadline) {
                // A nested wait may already have moved the clock past our deadline.
                if (impl_->now < deadline) impl_->now = deadline;
                lock.unlock();
                return done();
            }
            if (impl_->now < next->first.first) impl_->now = next->first.first;
            impl_->due.erase(next->first.second);
            event = std::move(next->second);
            impl_->queue.erase(next);
        }
        // Events run unlocked: they schedule, cancel and wait themselves.
        event.fn();
    }
}

void Scheduler::AdvanceBy(VirtualTime delta) {
    VirtualTime now = Now();
    VirtualTime deadline = delta >= kNever - now ? kNever - 1 : now + delta;
    RunUntil([] { return false; }, deadline, "AdvanceBy");
}

void Scheduler::RunUntilIdle(VirtualTime limit) {
    for (;;) {
        Event event;
        {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            auto next = impl_->queue.begin();
            if (next == impl_->queue.end()) return;
            if (next->first.first > limit) {
                if (impl_->now < limit) impl_->now = limit;
                return;
            }
            if (impl_->now < next->first.first) impl_->now = next->first.first;
            impl_->due.erase(next->first.second);
            event = std::move(next->second);
            impl_->queue.erase(next);
        }
        event.fn();
    }
}

size_t Scheduler::PendingEvents() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->queue.size();
}

std::string Scheduler::DescribePending() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    std::string text;
    for (const auto& entry : impl_->queue) {
        text += "at " + FormatVirtualTime(entry.first.first) + ": " + entry.second.what + "\n";
    }
    return text;
}

}  // namespace host
