// What the tuner's synthesizer picks out of the air.
//
// The synthesizer only locks between 450 and 880 MHz; outside that range no
// signal reaches the demodulator whatever is on the air. Inside it, the one
// multiplex within the capture range of the synthesizer frequency (+-250 kHz,
// edges included) reaches the demodulator, attenuated the further it lies off
// the tuned frequency: nothing on the tuned frequency, 30 dB at the edge of the
// capture range, then nothing at all.
#pragma once

#include <cstdint>
#include <memory>

#include "receiver/air/broadcast_plan.h"

namespace receiver {

constexpr uint64_t kTunerLowestHz = 450000000;
constexpr uint64_t kTunerHighestHz = 880000000;
constexpr uint64_t kCaptureRangeHz = 250000;
constexpr double kCaptureEdgeLossDb = 30.0;

// What reaches the demodulator's input.
struct RfInput {
    uint64_t tuned_frequency_hz = 0;  // where the tuner's synthesizer sits; 0 if not programmed
    bool carrier_present = false;     // a multiplex reaches the input: `multiplex` is set
    const Multiplex* multiplex = nullptr;
    double level_dbm = 0.0;  // its level at the input
};

class AirInterface {
  public:
    explicit AirInterface(std::shared_ptr<const BroadcastPlan> plan);

    const BroadcastPlan& plan() const { return *plan_; }
    // What reaches the demodulator with the synthesizer at this frequency (0:
    // not programmed).
    RfInput Receive(uint64_t synthesizer_hz) const;

  private:
    std::shared_ptr<const BroadcastPlan> plan_;
};

}  // namespace receiver
