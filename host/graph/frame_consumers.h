// Ready-made consumers of an output pin's frames (frame_consumer.h).
#pragma once

#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host/ks/frame_consumer.h"

namespace host::ks {

// Keeps every byte it is given, and each frame's size, in arrival order, and
// gives each frame back at once.
class FrameChecker : public FrameConsumer {
  public:
    void OnFrame(FrameHold frame) override;

    std::vector<uint8_t> Bytes() const;
    std::vector<Frame> Frames() const;  // data pointers are stale: only sizes and order count
    size_t FrameCount() const;

  private:
    mutable std::mutex mutex_;
    std::vector<uint8_t> bytes_;
    std::vector<Frame> frames_;
};

// Appends each frame's bytes to a file and gives the frame back.
class FileWriter : public FrameConsumer {
  public:
    explicit FileWriter(const std::string& path);
    ~FileWriter() override;
    bool ok() const { return file_ != nullptr && !failed_; }
    uint64_t bytes_written() const;

    void OnFrame(FrameHold frame) override;

  private:
    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    uint64_t bytes_ = 0;
};

// Holds every frame back until the client lets some go: the pin runs out of
// empty frames when it holds them all.
class SlowConsumer : public FrameConsumer {
  public:
    void OnFrame(FrameHold frame) override;

    size_t Held() const;
    // Gives back up to `count` of the oldest frames held; returns how many.
    size_t ReturnOldest(size_t count = 1);
    // The data of the oldest frame held (empty when none).
    std::vector<uint8_t> OldestBytes() const;
    uint64_t received() const;

  private:
    mutable std::mutex mutex_;
    std::deque<FrameHold> held_;
    uint64_t received_ = 0;
};

}  // namespace host::ks
