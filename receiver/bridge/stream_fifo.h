// The bridge's transport stream FIFO between its PID filter and its USB
// engine. It holds whole transport packets; the USB engine sends its bytes on
// in USB packets, which split transport packets where they fall.
//
// It keeps which packets it holds (runs of packet numbers of a source), not
// their bytes: the bytes are written once, when a transfer that carries them
// completes, straight into the transfer's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "receiver/content/transport_source.h"

namespace receiver {

class StreamFifo {
  public:
    explicit StreamFifo(size_t capacity) : capacity_(capacity) {}

    size_t capacity() const { return capacity_; }
    // Bytes held that have not gone out yet.
    size_t Stored() const { return static_cast<size_t>(end_ - sent_); }
    // How many more whole packets fit.
    uint64_t Room() const;

    // Appends packets `first`..`first + count - 1` of the source; they must fit.
    void Push(const std::shared_ptr<const TransportSource>& source, uint64_t first, uint64_t count);
    // `size` bytes go out to the host.
    void Send(size_t size);
    // Writes the next `size` bytes that went out (null `out`: throws them away).
    void Take(size_t size, uint8_t* out);
    // Throws away the packets that have not begun to go out; the rest of one
    // that has still goes, so that the host never sees a packet cut short.
    // Returns how many packets went.
    uint64_t Flush();
    // Forgets everything, sent or not.
    void Clear();

  private:
    struct Run {
        std::shared_ptr<const TransportSource> source;
        uint64_t first;
        uint64_t count;
    };
    void PopFront(uint64_t count);

    size_t capacity_;
    std::deque<Run> runs_;
    // Byte positions since the FIFO was made: taken <= sent <= end. Packets
    // sit on a 188-byte grid from 0, so `taken_ % 188` is the offset into the
    // first run's first packet.
    uint64_t taken_ = 0;
    uint64_t sent_ = 0;
    uint64_t end_ = 0;
};

}  // namespace receiver
