// An IN endpoint of the bridge: the packets it holds for the host and the
// host's reads waiting for them. A read takes one packet, cut to the read's
// length; with nothing to send a read waits.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace receiver {

class InEndpoint {
  public:
    struct Delivery {
        uint64_t transfer_id;
        std::vector<uint8_t> data;
    };

    void AddRead(uint64_t transfer_id, uint32_t length) { reads_.push_back({transfer_id, length}); }
    bool CancelRead(uint64_t transfer_id);
    bool HasRead() const { return !reads_.empty(); }

    void Queue(std::vector<uint8_t> packet) { packets_.push_back(std::move(packet)); }

    // Answers the oldest waiting read with this packet.
    Delivery Answer(std::vector<uint8_t> packet);
    // Pairs waiting reads with queued packets, oldest first.
    std::vector<Delivery> Drain();

    void DropPackets() { packets_.clear(); }

  private:
    struct Read {
        uint64_t transfer_id;
        uint32_t length;
    };
    std::deque<Read> reads_;
    std::deque<std::vector<uint8_t>> packets_;
};

}  // namespace receiver
