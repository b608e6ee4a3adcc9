// The reports the bridge firmware sends on its interrupt endpoint.
//
// Signal report, every 100 ms while the firmware runs:
//   {0xBB, sequence, lock flag, raw strength, raw quality, 0x00}
// where the sequence is the number of report periods since the firmware
// started, modulo 256: a host that reads late sees the gap.
// Code report, when the unit has a code to pass on:
//   {0xAA, byte 1, code bytes 0..3 (least significant first)}
//
// Reports wait until the host reads: an unread signal report is replaced by the
// next one (the firmware keeps one buffer for it); up to 64 code reports queue
// up, the oldest dropped first. The periods are counted lazily: the owner asks
// for the reports due at a time and learns when the next one falls due, so no
// timer needs to run while nobody reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "receiver/chips/demodulator_model.h"

namespace receiver {

constexpr uint8_t kSignalReport = 0xBB;
constexpr uint8_t kCodeReport = 0xAA;
constexpr uint64_t kSignalReportPeriodNs = 100000000;  // 100 ms
constexpr size_t kMaxQueuedCodeReports = 64;

// A remote-control key pressed on the unit at a scripted time, counted from
// when the firmware starts reporting: it goes out as a code report
// {0xAA, byte1, key} with the first report period at or after that time.
struct KeyPress {
    uint64_t time_ns = 0;
    uint32_t key = 0;
    uint8_t byte1 = 0;
};

struct StatusReportRecord {
    uint64_t time_ns = 0;
    std::vector<uint8_t> bytes;
};

class StatusReports {
  public:
    // The keys pressed after every start of the firmware, in any order.
    void Script(std::vector<KeyPress> presses);
    // The firmware starts (or stops: nothing is queued any more until it starts).
    void Start(uint64_t now);
    void Stop();
    bool Running() const { return running_; }

    // Brings the signal report up to date with the periods that passed by
    // `now`, and queues the code reports of the keys pressed by then.
    void CatchUp(uint64_t now, const SignalFigures& figures);
    void QueueCode(uint8_t byte1, uint32_t code);
    // A report of any content, queued like a code report: what a firmware
    // with a fault might send.
    void QueueRaw(std::vector<uint8_t> bytes);

    bool HasReport() const { return !queue_.empty(); }
    std::vector<uint8_t> Take();
    // When the next signal report falls due.
    uint64_t NextDue() const { return start_ + next_period_ * kSignalReportPeriodNs; }

  private:
    struct Queued {
        bool signal;
        std::vector<uint8_t> bytes;
    };

    bool running_ = false;
    uint64_t start_ = 0;
    uint64_t next_period_ = 1;
    std::deque<Queued> queue_;
    std::vector<KeyPress> presses_;  // by time
    size_t next_press_ = 0;
};

}  // namespace receiver
