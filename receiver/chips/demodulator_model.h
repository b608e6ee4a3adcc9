// The LGS8G75 demodulator as its register interface shows it.
//
// Register file: 256 registers. Power-on values (all others 0x00):
//   0x02 = 0x01   bit 0 releases the chip from soft reset: it runs
//   0x30 = 0x80   bit 7: tracking loops enabled
//   0x38 = 0x01   program memory not in load mode
//   0x67 = 0x98, 0x6E = 0xF0, 0x9B = 0xAA   companion values of the default mode
//   0x76 = 0xFF, 0x77 = 0xAF                AGC limits outside an acquisition
// Read-only registers (writes are traced and ignored): 0x13 status (bit 7:
// signal detect), 0x1F measured mode, 0x20..0x23 the carrier word,
// 0x28..0x2B the packet counter and 0x2C..0x2F the error counter (least
// significant first); receive_chain.h and packet_counters.h tell what they
// show. Register 0x30 bits 3 and 4 control the counters.
//
// Microcode: 262 bytes of program memory for the chip's 8051. While 0x38 holds
// 0x00 (load mode), a write of 0x3C stores its value at the address in 0x3A
// (low) and 0x3B (high); there is no auto-increment. A write of 0x39 = 0x00
// begins a new load: it forgets which bytes were written. The program runs once
// every byte has been written since and the program passes the check (long jump
// into the program, CRC-16 in the last two bytes). A store into program memory
// stops a running program until the load is whole again; beginning a load
// without storing anything leaves it running.
//
// Soft reset: writing register 0x02 with bit 0 clear holds the chip in reset and
// throws away its acquisition; writing it with bit 0 set releases it.
//
// The receive side (signal detect, lock, counters) depends on what the tuner
// delivers, which the owner supplies through the RF source. The owner calls
// Sync when that may have changed between two register accesses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "receiver/chips/receive_chain.h"

namespace receiver {

struct RegisterAccess {
    uint64_t time_ns = 0;
    bool write = false;
    uint8_t reg = 0;
    uint8_t value = 0;  // what was written, or what the read returned
};

using RfSource = std::function<RfInput()>;

struct DemodulatorView {
    bool microcode_running = false;
    bool in_reset = false;
    std::array<uint8_t, 256> registers{};
    std::vector<uint8_t> program;  // program memory
    std::vector<RegisterAccess> trace;
};

class DemodulatorModel {
  public:
    static constexpr size_t kProgramSize = 262;

    DemodulatorModel();

    void PowerOn();
    void SetRfSource(RfSource source) { rf_source_ = std::move(source); }
    // The counters' value at power-on, from the next PowerOn.
    void SetCounterStart(uint32_t start) { counter_start_ = start; }
    // Takes in what the RF source delivers at `now`.
    void Sync(uint64_t now);

    uint8_t Read(uint8_t reg, uint64_t now);
    void Write(uint8_t reg, uint8_t value, uint64_t now);

    bool MicrocodeRunning() const { return running_; }
    bool InReset() const;
    // As of the latest access or Sync: the multiplex whose transport stream
    // the demodulator puts out from DecodingFrom() on, or null.
    const Multiplex* DecodableMultiplex() const { return chain_.DecodableMultiplex(); }
    uint64_t DecodingFrom() const { return chain_.DecodingFrom(); }
    // As of the latest access or Sync.
    SignalFigures Figures() const;
    ReceptionView Reception(uint64_t now) const;
    DemodulatorView View() const;

  private:
    void StoreProgramByte(uint8_t value);
    uint8_t Measurement(uint8_t reg) const;
    bool ReadOnly(uint8_t reg) const;
    ReceiveSettings Settings() const;
    uint64_t Later(uint64_t now) const { return now > last_ns_ ? now : last_ns_; }

    std::array<uint8_t, 256> registers_{};
    std::array<uint8_t, kProgramSize> program_{};
    std::array<bool, kProgramSize> written_{};
    bool running_ = false;
    ReceiveChain chain_;
    RfSource rf_source_;
    uint32_t counter_start_ = 0;
    uint64_t last_ns_ = 0;  // of the latest access or Sync
    std::vector<RegisterAccess> trace_;
};

}  // namespace receiver
