// What the demodulator makes of the signal the tuner hands it, judged from its
// register settings alone.
//
// Signal detect (register 0x13 bit 7) holds while a multiplex reaches the
// input at or above the receiver's sensitivity (reception_model.h), the
// microcode runs, the chip is out of soft reset and its mode select (0x0C bits
// 0-1) is the multiplex's. It appears kDetectSettleNs after these
// conditions begin to hold (a release from soft reset, a change of mode select,
// another multiplex arriving) and clears the moment one of them fails.
//
// The carrier registers 0x20..0x23 (least significant first) read the carrier
// the demodulator measures (the multiplex's carrier word less its measured
// offset) while signal detect is set; otherwise the oscillator runs free on the
// word programmed in 0x08..0x0B and they read that back. Register 0x1F, the
// measured mode, reads the multiplex's `measured_mode` while signal detect is
// set and 0 otherwise.
//
// The multiplex decodes (the demodulator is locked) while signal detect is set,
// 0x18 bit 0 and 0x19 bit 0 are the multiplex's, and the programmed carrier
// word lies within the multiplex's pull-in of its carrier word (the shorter
// way round the 32-bit circle, the pull-in itself included). Only then do the
// packet counters run, counting as errors the share that reception_model.h
// gives for the multiplex; the signal reports' raw quality is the percentage
// of packets decoded clean.
//
// Settings are taken as they are written; a soft reset is needed only to clear
// the acquisition.
#pragma once

#include <cstdint>
#include <optional>

#include "receiver/air/air_interface.h"
#include "receiver/chips/packet_counters.h"

namespace receiver {

constexpr uint64_t kDetectSettleNs = 30000000;  // 30 ms

// The figures the bridge firmware puts in its signal reports.
struct SignalFigures {
    bool locked = false;
    uint8_t strength_raw = 0;
    uint8_t quality_raw = 0;
};

// The receive side as a test or a person wants to see it.
struct ReceptionView {
    uint64_t tuned_frequency_hz = 0;
    std::optional<Multiplex> multiplex;  // the one reaching the demodulator
    double level_dbm = 0.0;
    bool above_sensitivity = false;
    double packet_error_rate = 0.0;  // of the multiplex, were it decoded
    bool signal_detect = false;
    bool locked = false;
    PacketCounters::Counts counters;  // the counters themselves, whatever 0x28..0x2F hold
    uint32_t programmed_carrier = 0;  // 0x08..0x0B
    uint32_t measured_carrier = 0;    // what 0x20..0x23 read
};

// The register settings the receive side depends on.
struct ReceiveSettings {
    bool running = false;  // microcode
    bool in_reset = false;
    uint8_t mode_select = 0;
    uint8_t r18_bit0 = 0;
    uint8_t r19_bit0 = 0;
    uint32_t carrier_word = 0;
};

class ReceiveChain {
  public:
    void PowerOn(uint32_t counter_start, uint8_t counter_control);
    // The input or the settings may have changed at `now`.
    void Update(uint64_t now, const RfInput& input, const ReceiveSettings& settings);
    void SetCounterControl(uint64_t now, uint8_t control) { counters_.SetControl(now, control); }

    bool SignalDetect(uint64_t now) const { return holds_ && now >= detect_at_ns_; }
    bool Decoding(uint64_t now) const { return decodable_ && SignalDetect(now); }
    // The multiplex that decodes, or will once signal detect settles (at
    // DecodingFrom()); null when none would.
    const Multiplex* DecodableMultiplex() const { return decodable_ ? input_.multiplex : nullptr; }
    uint64_t DecodingFrom() const { return detect_at_ns_; }
    uint32_t CarrierRegisters(uint64_t now) const;
    uint8_t MeasuredMode(uint64_t now) const;
    PacketCounters::Counts CounterRegisters(uint64_t now) const { return counters_.Registers(now); }
    SignalFigures Figures(uint64_t now) const;
    ReceptionView View(uint64_t now) const;

  private:
    RfInput input_;
    ReceiveSettings settings_;
    bool holds_ = false;      // the conditions of signal detect
    bool decodable_ = false;  // and those of decoding, but for the settling
    uint64_t detect_at_ns_ = 0;
    PacketCounters counters_;
};

}  // namespace receiver
