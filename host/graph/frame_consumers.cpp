/*
 * Each consumer guards its state with its own mutex, because OnFrame runs on the pin's side while
 * the client reads counts and copies from its own thread. A frame goes back to the pin when its
 * FrameHold is destroyed. FrameChecker and FileWriter let the hold go when OnFrame returns.
 * SlowConsumer keeps holds in a deque until ReturnOldest drops them.
 */
#include "host/graph/frame_consumers.h"

namespace host::ks {

// ---------------------------------------------------------------- FrameChecker

void FrameChecker::OnFrame(FrameHold frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    const Frame& f = frame.frame();
    // The bytes are copied now because the hold, and with it the frame's data, is released when
    // OnFrame returns. Only the Frame record's sizes stay meaningful.
    bytes_.insert(bytes_.end(), f.data, f.data + f.data_used);
    frames_.push_back(f);
}

std::vector<uint8_t> FrameChecker::Bytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is returned under the lock, so the caller gets a consistent snapshot while frames
    // keep arriving.
    return bytes_;
}

std::vector<Frame> FrameChecker::Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

size_t FrameChecker::FrameCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

// ---------------------------------------------------------------- FileWriter

FileWriter::FileWriter(const std::string& path) : file_(std::fopen(path.c_str(), "wb")) {}

FileWriter::~FileWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

uint64_t FileWriter::bytes_written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

void FileWriter::OnFrame(FrameHold frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // After the first short write every later frame is dropped, so the file and bytes_written stop
    // at the bytes written before the failure.
    if (file_ == nullptr || failed_) return;
    const Frame& f = frame.frame();
    // A 188-byte frame that writes only 100 bytes sets failed_ and leaves bytes_ unchanged, so
    // bytes_ counts whole frames only.
    if (std::fwrite(f.data, 1, f.data_used, file_) != f.data_used)
        failed_ = true;
    else
        bytes_ += f.data_used;
}

// ---------------------------------------------------------------- SlowConsumer

void SlowConsumer::OnFrame(FrameHold frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    // received_ counts every frame ever delivered, including those already returned, unlike
    // Held().
    ++received_;
    held_.push_back(std::move(frame));
}

size_t SlowConsumer::Held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

size_t SlowConsumer::ReturnOldest(size_t count) {
    std::deque<FrameHold> returning;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The post-decrement means count 0 returns 0 at once. A count larger than held_ stops when
        // held_ is empty.
        while (count-- > 0 && !held_.empty()) {
            returning.push_back(std::move(held_.front()));
            held_.pop_front();
        }
    }
    // Released outside the lock: the pin takes its own.
    return returning.size();
}

std::vector<uint8_t> SlowConsumer::OldestBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (held_.empty()) return {};
    const Frame& f = held_.front().frame();
    return std::vector<uint8_t>(f.data, f.data + f.data_used);
}

uint64_t SlowConsumer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

}  // namespace host::ks
