// Where a multiplex's transport stream comes from. The air broadcasts every
// multiplex of the plan from virtual time 0 on, at its `bit_rate`: packet k
// (counted from 0) is whole on the air once k + 1 packets' worth of bits have
// gone out. A receiver that starts to decode at time t takes the packets from
// the one then going out, so what it gets depends on the time only, never on
// when it locked or how often it looked.
//
// A source answers for any packet number, in any order, and always the same.
// The built-in one makes its packets (generated_source.h); others, such as a
// user's recording, plug in through a SourceMaker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "receiver/air/broadcast_plan.h"

namespace receiver {

class TransportSource {
  public:
    virtual ~TransportSource() = default;
    // The PIDs of `count` packets from number `first` on.
    virtual void Pids(uint64_t first, size_t count, uint16_t* out) const = 0;
    // Writes those packets, 188 bytes each, back to back.
    virtual void Write(uint64_t first, size_t count, uint8_t* out) const = 0;
};

using SourceMaker = std::function<std::shared_ptr<const TransportSource>(const Multiplex&)>;

// The number of packets wholly on the air by `now_ns` at `bit_rate` bit/s.
uint64_t PacketsAiredBy(uint64_t now_ns, uint32_t bit_rate);
// The earliest time by which `packets` packets are on the air.
uint64_t TimeAired(uint64_t packets, uint32_t bit_rate);

}  // namespace receiver
