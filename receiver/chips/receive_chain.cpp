/*
 * Decides from the RF input and settings given to Update whether signal detect holds and whether
 * the multiplex decodes, and turns that into a packet flow for PacketCounters. Update sets a
 * settling deadline whenever the detect conditions begin to hold for a multiplex. The query
 * methods compare their own time against that deadline, so detect and lock appear without another
 * Update. Figures and View derive strength, quality and carrier readings from the last input and
 * settings.
 */
#include "receiver/chips/receive_chain.h"

#include <algorithm>
#include <cmath>

#include "receiver/chips/reception_model.h"

namespace receiver {

namespace {

// Figures the signal report carries when nothing but the front end's own noise
// reaches the demodulator.
constexpr uint8_t kNoiseFloorStrength = 3;
constexpr uint8_t kNoiseFloorQuality = 1;
// Raw strength counts decibels above -100 dBm, raw quality the percentage of
// packets decoded clean; both top out at 100.
constexpr double kStrengthZeroDbm = -100.0;
constexpr double kHighestFigure = 100.0;
constexpr double kPerMillion = 1000000.0;

// Takes the shorter way round the 32-bit circle using unsigned wraparound: 0x00000010 and
// 0xFFFFFFF0 lie 0x20 apart, not 0xFFFFFFE0.
uint32_t CarrierDistance(uint32_t a, uint32_t b) {
    const uint32_t up = a - b;
    const uint32_t down = b - a;
    return std::min(up, down);
}

// Rounds to the nearest whole number and clamps into floor..100: -110 dBm gives -10, which reports
// as 3.
uint8_t Figure(double value, uint8_t floor) {
    return static_cast<uint8_t>(
        std::clamp(std::lround(value), long{floor}, std::lround(kHighestFigure)));
}

}  // namespace

void ReceiveChain::PowerOn(uint32_t counter_start, uint8_t counter_control) {
    input_ = {};
    settings_ = {};
    holds_ = false;
    decodable_ = false;
    detect_at_ns_ = 0;
    counters_.PowerOn(counter_start, counter_control);
}

void ReceiveChain::Update(uint64_t now, const RfInput& input, const ReceiveSettings& settings) {
    const Multiplex* mux = input.multiplex;
    const bool holds = mux != nullptr && AboveSensitivity(input.level_dbm) && settings.running &&
                       !settings.in_reset && settings.mode_select == mux->mode_select;
    // The deadline restarts only when holding begins or the multiplex pointer changes, so repeated
    // Syncs under unchanged conditions do not delay detect.
    if (holds && !(holds_ && mux == input_.multiplex)) detect_at_ns_ = now + kDetectSettleNs;
    holds_ = holds;
    // The settling time is left out here; it takes effect through Decoding(now) and the flow's
    // from_ns.
    decodable_ = holds && settings.r18_bit0 == mux->r18_bit0 &&
                 settings.r19_bit0 == mux->r19_bit0 &&
                 CarrierDistance(settings.carrier_word, mux->carrier_word) <= mux->pull_in;
    input_ = input;
    settings_ = settings;

    PacketCounters::Flow flow;
    if (decodable_) {
        flow.packets_per_second = mux->packet_rate;
        // Example: an error rate of 0.0015 becomes 1500 errors per million.
        flow.errors_per_million =
            static_cast<uint32_t>(std::lround(PacketErrorRate(*mux) * kPerMillion));
        flow.from_ns = detect_at_ns_;
    }
    // SetFlow ignores a flow equal to the current one, so repeated Updates leave the counting
    // stretch intact; a zero flow stops counting.
    counters_.SetFlow(now, flow);
}

uint32_t ReceiveChain::CarrierRegisters(uint64_t now) const {
    return SignalDetect(now) ? input_.multiplex->MeasuredCarrier() : settings_.carrier_word;
}

uint8_t ReceiveChain::MeasuredMode(uint64_t now) const {
    return SignalDetect(now) ? input_.multiplex->measured_mode : 0;
}

// Example: at -70 dBm the strength is 30; with a packet error rate of 0.02 the quality is 98 once
// decoding.
SignalFigures ReceiveChain::Figures(uint64_t now) const {
    SignalFigures figures{false, kNoiseFloorStrength, kNoiseFloorQuality};
    if (input_.multiplex == nullptr) return figures;
    figures.strength_raw = Figure(input_.level_dbm - kStrengthZeroDbm, kNoiseFloorStrength);
    if (Decoding(now)) {
        figures.locked = true;
        figures.quality_raw =
            Figure(kHighestFigure * (1.0 - PacketErrorRate(*input_.multiplex)), kNoiseFloorQuality);
    }
    return figures;
}

ReceptionView ReceiveChain::View(uint64_t now) const {
    ReceptionView view;
    view.tuned_frequency_hz = input_.tuned_frequency_hz;
    if (input_.multiplex != nullptr) view.multiplex = *input_.multiplex;
    view.level_dbm = input_.level_dbm;
    if (input_.multiplex != nullptr) {
        view.above_sensitivity = AboveSensitivity(input_.level_dbm);
        view.packet_error_rate = PacketErrorRate(*input_.multiplex);
    }
    view.signal_detect = SignalDetect(now);
    view.locked = Decoding(now);
    view.counters = counters_.Live(now);
    view.programmed_carrier = settings_.carrier_word;
    view.measured_carrier = CarrierRegisters(now);
    return view;
}

}  // namespace receiver
