// A transport-stream file on the air: the multiplex sends the file's packets
// as they are, at its own `bit_rate`, from the file's first packet at time 0,
// and starts again from the first after the last, for as long as the air runs.
// The file's own rate is not looked at: a file made at the multiplex's bit
// rate (constant, padded with null packets) plays in real time, any other
// faster or slower.
//
// The loop point is a splice, and the stream stays sound across it the way a
// playout would keep it:
//   - Continuity counters continue. Each pass adds to every PID's counters
//     the step that makes the pass's first packet follow the previous pass's
//     last one: a packet with payload counts one on, one without repeats it.
//     Null packets keep theirs.
//   - The clock starts again. The file's PCRs, PTSs and DTSs run as in the
//     first pass, so the first packet of each pass that carries a PCR of its
//     PID has the adaptation field's discontinuity_indicator set: a new time
//     base begins there. The first pass is left as the file has it.
// Nothing else of a packet changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "receiver/content/transport_source.h"
#include "receiver/ts/transport_file.h"

namespace receiver {

class FileSource : public TransportSource {
  public:
    explicit FileSource(std::shared_ptr<const TransportFile> file);

    const TransportFile& file() const { return *file_; }
    // How far a pass moves the PID's continuity counters.
    uint8_t CounterStep(uint16_t pid) const { return step_[pid & (kPids - 1)]; }
    // The file's packets that get the discontinuity_indicator after a splice.
    const std::vector<uint64_t>& TimeBaseStarts() const { return time_base_starts_; }

    void Pids(uint64_t first, size_t count, uint16_t* out) const override;
    void Write(uint64_t first, size_t count, uint8_t* out) const override;

  private:
    static constexpr size_t kPids = 0x2000;

    std::shared_ptr<const TransportFile> file_;
    std::vector<uint8_t> step_;
    std::vector<uint64_t> time_base_starts_;  // ascending
};

}  // namespace receiver
