/*
 * Keeps every report for the interrupt endpoint in one deque: signal reports worked out lazily
 * from the clock, code reports from scripted key presses or direct calls, and raw reports. The
 * owner calls CatchUp with the current time before it reads. CatchUp queues the presses that are
 * due, then, once a period boundary has passed, replaces any queued signal report with one for the
 * latest period. Take pops the front report.
 */
#include "receiver/bridge/status_reports.h"

#include <algorithm>

namespace receiver {

void StatusReports::Script(std::vector<KeyPress> presses) {
    // A stable sort keeps presses with equal times in the order given.
    std::stable_sort(presses.begin(), presses.end(),
                     [](const KeyPress& a, const KeyPress& b) { return a.time_ns < b.time_ns; });
    presses_ = std::move(presses);
    next_press_ = 0;
}

void StatusReports::Start(uint64_t now) {
    running_ = true;
    start_ = now;
    next_period_ = 1;
    next_press_ = 0;
    queue_.clear();
}

void StatusReports::Stop() {
    running_ = false;
    queue_.clear();
}

void StatusReports::CatchUp(uint64_t now, const SignalFigures& figures) {
    if (!running_) return;
    while (next_press_ < presses_.size() && start_ + presses_[next_press_].time_ns <= now) {
        QueueCode(presses_[next_press_].byte1, presses_[next_press_].key);
        ++next_press_;
    }
    // Example: started at 0 with next_period_ 1, a call at 350 ms gives period 3 and the next due
    // time 400 ms; periods 1 and 2 get no report of their own.
    if (now < NextDue()) return;
    const uint64_t period = (now - start_) / kSignalReportPeriodNs;
    next_period_ = period + 1;
    queue_.erase(std::remove_if(queue_.begin(), queue_.end(),
                                [](const Queued& queued) { return queued.signal; }),
                 queue_.end());
    // The cast keeps the period modulo 256 as the sequence byte.
    queue_.push_back(
        {true,
         {kSignalReport, static_cast<uint8_t>(period), figures.locked ? uint8_t{1} : uint8_t{0},
          figures.strength_raw, figures.quality_raw, 0x00}});
}

void StatusReports::QueueCode(uint8_t byte1, uint32_t code) {
    if (!running_) return;
    const size_t codes = static_cast<size_t>(std::count_if(
        queue_.begin(), queue_.end(), [](const Queued& queued) { return !queued.signal; }));
    // Raw reports are marked non-signal too, so they count toward the 64 and may be the oldest
    // entry erased.
    if (codes >= kMaxQueuedCodeReports) {
        auto oldest = std::find_if(queue_.begin(), queue_.end(),
                                   [](const Queued& queued) { return !queued.signal; });
        queue_.erase(oldest);
    }
    queue_.push_back(
        {false,
         {kCodeReport, byte1, static_cast<uint8_t>(code), static_cast<uint8_t>(code >> 8),
          static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 24)}});
}

void StatusReports::QueueRaw(std::vector<uint8_t> bytes) {
    if (!running_) return;
    queue_.push_back({false, std::move(bytes)});
}

std::vector<uint8_t> StatusReports::Take() {
    // The queue must not be empty; check HasReport first.
    std::vector<uint8_t> bytes = std::move(queue_.front().bytes);
    queue_.pop_front();
    return bytes;
}

}  // namespace receiver
