// The demodulator's packet and error counters (registers 0x28..0x2B and
// 0x2C..0x2F, least significant byte at the lower address) and their controls
// in register 0x30:
//   bit 3  set: the counters are cleared and held at 0; cleared again, they
//          count from 0.
//   bit 4  set: the counter registers follow the counters; cleared: they hold
//          the counts of the moment the bit was cleared, so that the eight bytes
//          of one reading belong together, while the counters run on.
// Both counters are 32 bits wide and wrap.
//
// They only move while a multiplex decodes: packets at its packet rate and
// errors as the whole number of packets in error among them. The counts are
// worked out from virtual time whenever someone looks, never by ticking, so a
// reading at a given time is exact.
#pragma once

#include <cstdint>

namespace receiver {

class PacketCounters {
  public:
    static constexpr uint8_t kClearBit = 0x08;
    static constexpr uint8_t kFollowBit = 0x10;

    struct Counts {
        uint32_t packets = 0;
        uint32_t errors = 0;
    };

    // What decodes: nothing while `packets_per_second` is 0. Decoding may begin
    // after the flow is set (`from_ns`), while the demodulator still settles.
    struct Flow {
        uint32_t packets_per_second = 0;
        uint32_t errors_per_million = 0;
        uint64_t from_ns = 0;

        bool operator==(const Flow& other) const {
            return packets_per_second == other.packets_per_second &&
                   errors_per_million == other.errors_per_million && from_ns == other.from_ns;
        }
    };

    void PowerOn(uint32_t start, uint8_t control);
    void SetFlow(uint64_t now, const Flow& flow);
    // Register 0x30 now holds `control`.
    void SetControl(uint64_t now, uint8_t control);

    Counts Live(uint64_t now) const;
    Counts Registers(uint64_t now) const;

  private:
    bool Held() const { return (control_ & kClearBit) != 0; }
    bool Following() const { return (control_ & kFollowBit) != 0; }
    // Starts a new stretch of counting at `now` from the counts reached so far.
    void Fold(uint64_t now);

    uint8_t control_ = 0;
    Counts base_;
    uint64_t stretch_from_ns_ = 0;
    Flow flow_;
    Counts latched_;
};

}  // namespace receiver
