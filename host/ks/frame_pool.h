// An output pin's allocator and frame queue: the frames its allocator framing
// asks for (host memory, not the driver's pool), the leading-edge stream
// pointer that walks the empty ones, and the in-order hand-off of completed
// frames to the consumer the client attached.
//
// Everything here may run at DISPATCH_LEVEL on any thread (a USB completion on
// another processor), concurrently with the client's state changes and close.
// One std::mutex guards the queue; it is never held while anything outside
// this class runs (driver, consumer), nor while a consumer may be destroyed:
// a consumer that goes holds frames, and each one it gives back takes the
// lock. The pool is shared by the pin, the object table and every frame
// held, so it lives until the last of them lets go.
//
// Frames are committed when the pin first leaves KSSTATE_STOP and the leading
// edge offers them only in KSSTATE_PAUSE and KSSTATE_RUN, the states in which
// the platform's queue holds frames; back in KSSTATE_STOP the frame being
// filled is discarded. A pin without framing, or one that is not paused or
// running, or whose every frame is in use, has no leading edge (null).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "host/ks/frame_consumer.h"
#include "platform/ks.h"

namespace host::ks {

struct FrameStats {
    uint64_t frames_completed = 0;
    uint64_t bytes_completed = 0;
    // KsPinGetLeadingEdgeStreamPointer found no empty frame while frames flow.
    uint64_t leading_edge_misses = 0;
    // Completed after the pin closed, or with no consumer attached: not delivered.
    uint64_t frames_dropped = 0;
    size_t frames_total = 0;
    size_t frames_empty = 0;
};

class FramePool : public std::enable_shared_from_this<FramePool> {
  public:
    FramePool(PKSPIN pin, ULONG frame_count, ULONG frame_size);
    ~FramePool();
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    // The frames a pin's framing asks for; count or size 0 when it asks for none.
    static void FramingOf(const KSALLOCATOR_FRAMING_EX* framing, ULONG* count, ULONG* size);

    // Lists the leading-edge stream pointer in the object table, so that the
    // driver's advance finds this pool.
    void Publish(PKSDEVICE device);

    void SetState(KSSTATE state);
    // Replaces the consumer; the one replaced is let go outside the lock.
    void AttachConsumer(std::shared_ptr<FrameConsumer> consumer);
    // The pin is closed: nothing more is delivered, and each frame's memory goes
    // once nobody uses it. Answers the consumer it detached, for the caller to
    // let go once it holds no lock of its own.
    [[nodiscard]] std::shared_ptr<FrameConsumer> Close();

    PKSSTREAM_POINTER LockLeadingEdge();
    NTSTATUS AdvanceAndUnlock(PKSSTREAM_POINTER pointer, ULONG out_used, bool eject);
    void Return(size_t slot);

    FrameStats Stats() const;
    PKSSTREAM_POINTER pointer() { return &pointer_; }

  private:
    enum class SlotState { Empty, Leading, Completed, Held };
    struct Slot {
        std::unique_ptr<uint8_t[]> memory;
        SlotState state = SlotState::Empty;
        ULONG used = 0;
    };
    struct Completion {
        size_t slot;
        Frame frame;
    };

    void CommitLocked();
    void Deliver();
    void ForgetPointerLocked();

    PKSPIN pin_;
    const ULONG frame_count_;
    const ULONG frame_size_;

    mutable std::mutex mutex_;
    std::vector<Slot> slots_;
    std::deque<size_t> empty_;
    bool committed_ = false;
    bool flowing_ = false;  // PAUSE or RUN
    bool closed_ = false;
    bool listed_ = false;  // the stream pointer is in the object table
    bool has_leading_ = false;
    size_t leading_ = 0;
    bool locked_ = false;
    KSSTREAM_POINTER pointer_{};
    KSSTREAM_HEADER header_{};
    std::deque<Completion> completed_;
    bool delivering_ = false;
    std::shared_ptr<FrameConsumer> consumer_;
    uint64_t next_sequence_ = 0;
    FrameStats stats_;
};

}  // namespace host::ks
