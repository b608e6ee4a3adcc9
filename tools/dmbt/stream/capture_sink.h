// The consumer a capture attaches to the transport output pin: it copies
// each completed frame and gives it back to the pin at once, so the pin never
// runs short of empty frames; the client takes the copies, in order, between
// slices of the run. Frames arrive from USB completions at DISPATCH_LEVEL, so
// nothing here blocks beyond a short lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "host/kernel/scheduler.h"
#include "host/ks/frame_consumer.h"

namespace dmbt {

struct CapturedFrame {
    std::vector<uint8_t> data;
    bool ejected = false;             // ended early by the driver
    host::VirtualTime completed = 0;  // when the pin completed it
};

class CaptureSink : public host::ks::FrameConsumer {
  public:
    explicit CaptureSink(const host::Scheduler& clock) : clock_(clock) {}
    void OnFrame(host::ks::FrameHold frame) override;
    // The frames completed since the last call, oldest first.
    std::vector<CapturedFrame> Take();

  private:
    const host::Scheduler& clock_;
    std::mutex mutex_;
    std::vector<CapturedFrame> frames_;
};

}  // namespace dmbt
