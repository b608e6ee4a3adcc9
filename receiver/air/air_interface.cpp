/*
 * Turns a synthesizer frequency into what reaches the demodulator. Inside the tuner's lock range
 * it scans the shared plan's multiplexes in list order and returns the first one within the
 * capture range, with its level lowered in proportion to the offset; otherwise it reports no
 * carrier.
 */
#include "receiver/air/air_interface.h"

namespace receiver {

AirInterface::AirInterface(std::shared_ptr<const BroadcastPlan> plan) : plan_(std::move(plan)) {}

RfInput AirInterface::Receive(uint64_t synthesizer_hz) const {
    RfInput input;
    input.tuned_frequency_hz = synthesizer_hz;
    if (synthesizer_hz < kTunerLowestHz || synthesizer_hz > kTunerHighestHz) return input;
    for (const Multiplex& mux : plan_->multiplexes) {
        const uint64_t mux_hz = uint64_t{mux.frequency_khz} * 1000;
        const uint64_t off =
            mux_hz > synthesizer_hz ? mux_hz - synthesizer_hz : synthesizer_hz - mux_hz;
        if (off > kCaptureRangeHz) continue;
        // The plan keeps multiplexes far enough apart that only one can be this close.
        input.carrier_present = true;
        input.multiplex = &mux;
        // The loss grows linearly with the offset: a -60 dBm multiplex 125 kHz off arrives at -60
        // - 30 * 125000 / 250000 = -75 dBm, and one exactly 250 kHz off loses the full 30 dB.
        input.level_dbm = mux.level_dbm - kCaptureEdgeLossDb * static_cast<double>(off) /
                                              static_cast<double>(kCaptureRangeHz);
        return input;
    }
    return input;
}

}  // namespace receiver
