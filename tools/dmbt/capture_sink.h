// The consumer a capture attaches to the transport output pin: it copies
// each completed frame and gives it back to the pin at once, so the pin never
// runs short of empty frames; the client takes the copies, in order, between
// slices of the run. Frames arrive from USB completions at DISPATCH_LEVEL, so
// nothing here blocks beyond a short lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "host/ks/frame_consumer.h"

namespace dmbt {

struct CapturedFrame {
    std::vector<uint8_t> data;
    bool ejected = false;  // ended early by the driver
};

class CaptureSink : public host::ks::FrameConsumer {
  public:
    void OnFrame(host::ks::FrameHold frame) override;
    // The frames completed since the last call, oldest first.
    std::vector<CapturedFrame> Take();

  private:
    std::mutex mutex_;
    std::vector<CapturedFrame> frames_;
};

}  // namespace dmbt
