// What a client attaches to an output pin to receive its completed frames.
//
// Frames reach the consumer one at a time, in the order they completed, at
// the IRQL of the code that completed them (DISPATCH_LEVEL from a USB
// completion), possibly on another thread than the client's: a consumer must
// not block. Each frame arrives in a FrameHold; the frame stays out of the
// pin's empty frames until its hold is released (or destroyed), so a consumer
// that keeps holds back starves the pin, as a slow reader downstream would.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/kernel.h"

namespace host::ks {

class FramePool;

struct Frame {
    uint64_t sequence = 0;  // 0 for the pin's first completed frame, then 1, 2...
    const uint8_t* data = nullptr;
    ULONG data_used = 0;   // bytes the driver wrote
    ULONG frame_size = 0;  // the frame's capacity
    bool ejected = false;  // ended early by the driver rather than filled
};

class FrameHold {
  public:
    FrameHold() = default;
    FrameHold(std::shared_ptr<FramePool> pool, size_t slot, Frame frame);
    ~FrameHold();
    FrameHold(FrameHold&& other) noexcept;
    FrameHold& operator=(FrameHold&& other) noexcept;
    FrameHold(const FrameHold&) = delete;
    FrameHold& operator=(const FrameHold&) = delete;

    const Frame& frame() const { return frame_; }
    bool held() const { return pool_ != nullptr; }
    // Gives the frame back to its pin as an empty frame.
    void Release();

  private:
    std::shared_ptr<FramePool> pool_;
    size_t slot_ = 0;
    Frame frame_;
};

class FrameConsumer {
  public:
    virtual ~FrameConsumer() = default;
    virtual void OnFrame(FrameHold frame) = 0;
};

}  // namespace host::ks
