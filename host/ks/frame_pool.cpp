/*
 * Keeps an output pin's frames and the move-only FrameHold that keeps one frame out of
 * circulation. LockLeadingEdge takes a slot from empty_ to Leading. AdvanceAndUnlock queues the
 * slot as Completed when it is full or ejected. Deliver marks it Held and hands it to the
 * consumer, and Return brings it back to Empty when the hold goes. One mutex guards all state, and
 * Deliver and AttachConsumer drop it before they call or destroy a consumer, because a destroyed
 * FrameHold reenters through Return. After Close, each slot's memory is freed when the slot would
 * otherwise rejoin empty_.
 */
#include "host/ks/frame_pool.h"

#include <cstring>
#include <utility>

#include "host/host.h"
#include "host/ks/driver_call.h"
#include "host/ks/pnp_harness.h"

namespace host::ks {

namespace {

// Committed frames get this byte instead of indeterminate contents, so bytes a driver never wrote
// read the same on every run.
constexpr uint8_t kFreshFrameFill = 0xCF;
// Frames are host memory; a framing that asks for more than this per frame is
// a descriptor mistake, not a reason to exhaust the machine.
constexpr ULONG kLargestFrame = 64u << 20;

ObjectTable& Objects() {
    return Host::Current().pnp().objects();
}

}  // namespace

// ---------------------------------------------------------------- FrameHold

FrameHold::FrameHold(std::shared_ptr<FramePool> pool, size_t slot, Frame frame)
    : pool_(std::move(pool)), slot_(slot), frame_(frame) {}

// Dropping a FrameHold therefore gives its frame back to the pool.
FrameHold::~FrameHold() {
    Release();
}

FrameHold::FrameHold(FrameHold&& other) noexcept
    : pool_(std::move(other.pool_)), slot_(other.slot_), frame_(other.frame_) {
    // The moved-from hold owns no slot any more, so only this one returns it.
    other.pool_ = nullptr;
}

FrameHold& FrameHold::operator=(FrameHold&& other) noexcept {
    if (this != &other) {
        // This hold's own slot goes back first. Self-move is skipped so a hold never returns the
        // slot it keeps.
        Release();
        pool_ = std::move(other.pool_);
        slot_ = other.slot_;
        frame_ = other.frame_;
        other.pool_ = nullptr;
    }
    return *this;
}

void FrameHold::Release() {
    if (pool_ == nullptr) return;
    // pool_ is cleared before Return so a second Release does nothing. The local copy keeps the
    // pool alive through Return even when this hold had the last reference.
    std::shared_ptr<FramePool> pool = std::move(pool_);
    pool_ = nullptr;
    pool->Return(slot_);
}

// ---------------------------------------------------------------- FramePool

FramePool::FramePool(PKSPIN pin, ULONG frame_count, ULONG frame_size)
    : pin_(pin), frame_count_(frame_count), frame_size_(frame_size) {
    stats_.frames_total = frame_count;
}

FramePool::~FramePool() = default;

// Only the first framing item is read. MaxFrameSize is preferred; if it is 0 or above
// kLargestFrame, MinFrameSize is tried. If that also fails, or Frames is 0, both outputs stay 0.
// For example, Max 100 MiB, Min 188 and Frames 8 give 8 frames of 188 bytes.
void FramePool::FramingOf(const KSALLOCATOR_FRAMING_EX* framing, ULONG* count, ULONG* size) {
    *count = 0;
    *size = 0;
    if (framing == nullptr || framing->CountItems == 0) return;
    const KS_FRAMING_ITEM& item = framing->FramingItem[0];
    ULONG bytes = item.FramingRange.Range.MaxFrameSize;
    if (bytes == 0 || bytes > kLargestFrame) bytes = item.FramingRange.Range.MinFrameSize;
    if (bytes == 0 || bytes > kLargestFrame || item.Frames == 0) return;
    *count = item.Frames;
    *size = bytes;
}

void FramePool::Publish(PKSDEVICE device) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The table entry holds a reference to the pool, so the driver can still name pointer_ after
    // the pin lets its reference go.
    Objects().Add(&pointer_, ObjectKind::StreamPointer, device, shared_from_this());
    listed_ = true;
}

// listed_ makes removal happen once, although both Close and a later AdvanceAndUnlock reach here.
void FramePool::ForgetPointerLocked() {
    if (!listed_) return;
    listed_ = false;
    // The caller holds a reference: the pool outlives this.
    Objects().Remove(&pointer_);
}

void FramePool::CommitLocked() {
    // Frames are allocated only once and kept across later stops; a closed pool never allocates.
    if (committed_ || closed_) return;
    committed_ = true;
    slots_.resize(frame_count_);
    for (size_t i = 0; i < slots_.size(); ++i) {
        slots_[i].memory.reset(new uint8_t[frame_size_]);
        std::memset(slots_[i].memory.get(), kFreshFrameFill, frame_size_);
        empty_.push_back(i);
    }
    stats_.frames_empty = empty_.size();
}

void FramePool::SetState(KSSTATE state) {
    std::lock_guard<std::mutex> lock(mutex_);
    // ACQUIRE commits too, although frames flow only from PAUSE on.
    if (state != KSSTATE_STOP) CommitLocked();
    flowing_ = state == KSSTATE_PAUSE || state == KSSTATE_RUN;
    // A frame the driver has locked is left alone. An idle, partly written leading frame goes to
    // the front of empty_ so it is filled next.
    if (state == KSSTATE_STOP && has_leading_ && !locked_) {
        // The platform flushes its queue at stop: what was written is lost.
        Slot& slot = slots_[leading_];
        slot.state = SlotState::Empty;
        slot.used = 0;
        empty_.push_front(leading_);
        has_leading_ = false;
        stats_.frames_empty = empty_.size();
    }
}

void FramePool::AttachConsumer(std::shared_ptr<FrameConsumer> consumer) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // swap leaves the old consumer in the parameter, which is destroyed after the lock is
        // released.
        consumer_.swap(consumer);
    }
    // The consumer replaced may go here, giving back the frames it holds:
    // that takes the lock again.
}

std::shared_ptr<FrameConsumer> FramePool::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    flowing_ = false;
    std::shared_ptr<FrameConsumer> detached = std::move(consumer_);
    for (Slot& slot : slots_)
        if (slot.state == SlotState::Empty) slot.memory.reset();
    empty_.clear();
    stats_.frames_empty = 0;
    // Empty slots lose their memory now, while Completed and Held slots keep theirs until Return
    // sees closed_. A leading frame the driver has locked also stays, and the pointer stays
    // listed, so the driver's pending advance still finds the pool.
    if (has_leading_ && !locked_) {
        slots_[leading_].memory.reset();
        slots_[leading_].state = SlotState::Empty;
        has_leading_ = false;
    }
    if (!locked_) ForgetPointerLocked();
    return detached;
}

PKSSTREAM_POINTER FramePool::LockLeadingEdge() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The pin has a single stream pointer, so a second lock before the advance gets null.
    if (closed_ || !flowing_ || locked_) return nullptr;
    if (!has_leading_) {
        if (empty_.empty()) {
            // Counted only while frames flow and every frame is taken.
            ++stats_.leading_edge_misses;
            return nullptr;
        }
        // A partly written leading frame is resumed; otherwise the oldest empty slot is taken.
        leading_ = empty_.front();
        empty_.pop_front();
        stats_.frames_empty = empty_.size();
        slots_[leading_].state = SlotState::Leading;
        slots_[leading_].used = 0;
        has_leading_ = true;
    }
    Slot& slot = slots_[leading_];
    locked_ = true;
    // Rebuilt on every lock from the slot's fill. With a 4096-byte frame holding 1000 bytes, Data
    // points 1000 bytes in and Remaining is 3096.
    header_ = KSSTREAM_HEADER{};
    header_.Size = sizeof(KSSTREAM_HEADER);
    header_.FrameExtent = frame_size_;
    header_.DataUsed = slot.used;
    header_.Data = slot.memory.get();
    pointer_ = KSSTREAM_POINTER{};
    pointer_.Pin = pin_;
    pointer_.StreamHeader = &header_;
    pointer_.OffsetOut.Data = slot.memory.get() + slot.used;
    // Count is the frame's whole size, fixed until the pointer moves to
    // another frame; only Remaining tells the room left from Data on.
    pointer_.OffsetOut.Count = frame_size_;
    pointer_.OffsetOut.Remaining = frame_size_ - slot.used;
    pointer_.Offset = &pointer_.OffsetOut;
    return &pointer_;
}

NTSTATUS FramePool::AdvanceAndUnlock(PKSSTREAM_POINTER pointer, ULONG out_used, bool eject) {
    bool deliver = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pointer != &pointer_ || !locked_ || !has_leading_) {
            ReportKs(
                "KsStreamPointerAdvanceOffsetsAndUnlock of a stream pointer that is not "
                "locked");
            return STATUS_INVALID_PARAMETER;
        }
        Slot& slot = slots_[leading_];
        ULONG remaining = frame_size_ - slot.used;
        // Clamped after reporting, so used never exceeds frame_size_.
        if (out_used > remaining) {
            ReportKs("KsStreamPointerAdvanceOffsetsAndUnlock by " + std::to_string(out_used) +
                     " bytes with " + std::to_string(remaining) + " left in the frame");
            out_used = remaining;
        }
        slot.used += out_used;
        header_.DataUsed = slot.used;
        locked_ = false;
        // A 4096-byte frame with 1000 bytes used completes only with eject, giving data_used 1000
        // and ejected true. Without eject, it stays leading for the next lock. Sequence numbers
        // also count dropped frames, so a consumer can see gaps.
        if (slot.used == frame_size_ || eject) {
            Frame frame;
            frame.sequence = next_sequence_++;
            frame.data = slot.memory.get();
            frame.data_used = slot.used;
            frame.frame_size = frame_size_;
            frame.ejected = slot.used != frame_size_;
            has_leading_ = false;
            ++stats_.frames_completed;
            stats_.bytes_completed += slot.used;
            // With no consumer, the frame goes straight back to empty_; after close, its memory is
            // freed instead.
            if (closed_ || consumer_ == nullptr) {
                ++stats_.frames_dropped;
                slot.used = 0;
                if (closed_) {
                    slot.memory.reset();
                    slot.state = SlotState::Empty;
                } else {
                    slot.state = SlotState::Empty;
                    empty_.push_back(leading_);
                    stats_.frames_empty = empty_.size();
                }
            } else {
                slot.state = SlotState::Completed;
                completed_.push_back(Completion{leading_, frame});
                deliver = true;
            }
        } else if (closed_) {
            slot.memory.reset();
            slot.state = SlotState::Empty;
            has_leading_ = false;
        }
        // Unlists the pointer that Close kept listed for the driver that had it locked.
        if (closed_) ForgetPointerLocked();
    }
    // Called after the lock is released because Deliver takes the lock itself.
    if (deliver) Deliver();
    return STATUS_SUCCESS;
}

void FramePool::Deliver() {
    // self keeps the pool alive through the loop and gives each FrameHold its reference.
    std::shared_ptr<FramePool> self = shared_from_this();
    std::unique_lock<std::mutex> lock(mutex_);
    // One thread delivers at a time, so frames reach the consumer in order
    // even when completions run on several processors.
    if (delivering_) return;
    delivering_ = true;
    while (!completed_.empty()) {
        Completion next = completed_.front();
        completed_.pop_front();
        std::shared_ptr<FrameConsumer> consumer = consumer_;
        // The pool closed or the consumer was detached after this frame was queued, so the frame
        // is dropped without a callout.
        if (closed_ || consumer == nullptr) {
            ++stats_.frames_dropped;
            lock.unlock();
            Return(next.slot);
            lock.lock();
            continue;
        }
        slots_[next.slot].state = SlotState::Held;
        lock.unlock();
        // A local reference keeps the consumer alive through OnFrame even if AttachConsumer or
        // Close detaches it meanwhile.
        consumer->OnFrame(FrameHold(self, next.slot, next.frame));
        // The client may have let go of the consumer meanwhile; if this was
        // the last reference, its frames come back through Return here.
        consumer = nullptr;
        lock.lock();
    }
    delivering_ = false;
}

void FramePool::Return(size_t index) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexes outside the slots are ignored.
    if (index >= slots_.size()) return;
    Slot& slot = slots_[index];
    slot.used = 0;
    slot.state = SlotState::Empty;
    // After close, memory is freed instead of the slot rejoining empty_, which Close cleared.
    if (closed_) {
        slot.memory.reset();
        return;
    }
    empty_.push_back(index);
    stats_.frames_empty = empty_.size();
}

FrameStats FramePool::Stats() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stats_;
}

}  // namespace host::ks
