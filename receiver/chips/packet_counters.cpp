/*
 * Works out the counters from a base count, the start of the current counting stretch and the
 * current flow, never by ticking. SetFlow folds the counts reached so far into the base whenever
 * the flow changes. SetControl acts only on edges of the clear and follow bits.
 */
#include "receiver/chips/packet_counters.h"

#include <algorithm>

namespace receiver {

namespace {

constexpr uint64_t kNsPerSecond = 1000000000;
constexpr uint64_t kPerMillion = 1000000;

}  // namespace

void PacketCounters::PowerOn(uint32_t start, uint8_t control) {
    control_ = control;
    base_ = {start, start};
    stretch_from_ns_ = 0;
    flow_ = {};
    latched_ = base_;
}

// Counting starts at the later of the stretch start and the flow's from_ns, so the settling time
// adds no packets.
PacketCounters::Counts PacketCounters::Live(uint64_t now) const {
    if (Held()) return {};
    const uint64_t from = std::max(stretch_from_ns_, flow_.from_ns);
    if (flow_.packets_per_second == 0 || now <= from) return base_;
    // Split so that long runs cannot overflow.
    const uint64_t elapsed = now - from;
    // Example: 10000 packets per second over 2.5 s gives 2*10000 + 500000000*10000/1000000000 =
    // 25000.
    const uint64_t packets = elapsed / kNsPerSecond * flow_.packets_per_second +
                             elapsed % kNsPerSecond * flow_.packets_per_second / kNsPerSecond;
    // With 100 errors per million, 25000 packets give 2.5 errors, which truncate to 2.
    const uint64_t errors = packets * flow_.errors_per_million / kPerMillion;
    return {static_cast<uint32_t>(base_.packets + packets),
            static_cast<uint32_t>(base_.errors + errors)};
}

PacketCounters::Counts PacketCounters::Registers(uint64_t now) const {
    return Following() ? Live(now) : latched_;
}

void PacketCounters::Fold(uint64_t now) {
    base_ = Live(now);
    stretch_from_ns_ = now;
}

void PacketCounters::SetFlow(uint64_t now, const Flow& flow) {
    if (flow == flow_) return;
    Fold(now);
    flow_ = flow;
}

void PacketCounters::SetControl(uint64_t now, uint8_t control) {
    const uint8_t before = control_;
    // Latches on the falling edge of the follow bit, using the counts up to now.
    if ((before & kFollowBit) != 0 && (control & kFollowBit) == 0) latched_ = Live(now);
    if ((before & kClearBit) == 0 && (control & kClearBit) != 0) {
        base_ = {};
    } else if ((before & kClearBit) != 0 && (control & kClearBit) == 0) {
        stretch_from_ns_ = now;  // held at zero, so nothing to fold
    }
    control_ = control;
}

}  // namespace receiver
