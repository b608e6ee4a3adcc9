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
using Queue = std::map<EventKey, Event>;

struct Due {
    VirtualTime when;
    WorkLevel level;
};

}  // namespace

struct Scheduler::Impl {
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

EventId Scheduler::At(VirtualTime when, std::function<void()> fn, std::string what,
                      WorkLevel level) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (when < impl_->now) when = impl_->now;
    EventId id = ++impl_->last_id;
    impl_->QueueOf(level).emplace(EventKey{when, id}, Event{std::move(fn), std::move(what)});
    impl_->due.emplace(id, Due{when, level});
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
