/*
 * Copies each frame's used bytes, its early-end flag and the completion time, releases the frame
 * before locking, and Take swaps the collected copies out.
 */
#include "tools/dmbt/stream/capture_sink.h"

namespace dmbt {

void CaptureSink::OnFrame(host::ks::FrameHold frame) {
    const host::ks::Frame& f = frame.frame();
    CapturedFrame copy{std::vector<uint8_t>(f.data, f.data + f.data_used), f.ejected, clock_.Now()};
    frame.Release();
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(copy));
}

std::vector<CapturedFrame> CaptureSink::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CapturedFrame> taken;
    taken.swap(frames_);
    return taken;
}

}  // namespace dmbt
