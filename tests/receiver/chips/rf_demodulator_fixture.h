// A demodulator with its microcode running, fed from a one-multiplex plan
// through the air interface, with the synthesizer frequency set directly and a
// clock the test moves by hand.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "receiver/air/air_interface.h"
#include "receiver/chips/demodulator_model.h"
#include "tests/receiver/bridge/firmware_images.h"

namespace receiver_test {

constexpr uint64_t kMillisecond = 1000000;
constexpr uint64_t kSecond = 1000 * kMillisecond;

// Round figures, so that counts are easy to tell: 10000 packets a second, one
// in four in error.
inline receiver::Multiplex TestMultiplex() {
    receiver::Multiplex mux;
    mux.frequency_khz = 474000;
    mux.mode_select = 1;
    mux.r18_bit0 = 1;
    mux.r19_bit0 = 0;
    mux.carrier_word = 0x40000010;
    mux.measured_offset = 0x1000;
    mux.pull_in = 60000;
    mux.level_dbm = -50.0;
    mux.error_rate = 0.25;
    mux.packet_rate = 10000;
    return mux;
}

class RfDemodulator : public ::testing::Test {
  public:  // spoilers in case tables reach in
    void SetUp() override { Build(); }

    // Rebuilds everything from the plan; the clock starts again at 0.
    void Build() {
        air = std::make_unique<receiver::AirInterface>(
            std::make_shared<const receiver::BroadcastPlan>(plan));
        demod = std::make_unique<receiver::DemodulatorModel>();
        demod->SetRfSource([this] { return air->Receive(synthesizer_hz); });
        demod->SetCounterStart(plan.counter_start);
        demod->PowerOn();
        now = 0;
        LoadMicrocode(Microcode());
    }

    void LoadMicrocode(const std::vector<uint8_t>& program) {
        Write(0x39, 0x00);
        Write(0x38, 0x00);
        for (size_t i = 0; i < program.size(); ++i) {
            Write(0x3A, static_cast<uint8_t>(i));
            Write(0x3B, static_cast<uint8_t>(i >> 8));
            Write(0x3C, program[i]);
        }
        Write(0x38, 0x01);
    }

    void Tune(uint64_t hz) {
        synthesizer_hz = hz;
        demod->Sync(now);
    }

    // The multiplex's own settings and carrier, then a soft reset.
    void Settle(const receiver::Multiplex& mux) {
        Write(0x0C, mux.mode_select);
        Write(0x18, mux.r18_bit0);
        Write(0x19, mux.r19_bit0);
        ProgramCarrier(mux.carrier_word);
        SoftReset();
    }

    void ProgramCarrier(uint32_t word) {
        for (uint8_t i = 0; i < 4; ++i) Write(0x08 + i, static_cast<uint8_t>(word >> (8 * i)));
    }

    void SoftReset() {
        Write(0x02, 0x00);
        Write(0x02, 0x01);
    }

    void Write(uint8_t reg, uint8_t value) { demod->Write(reg, value, now); }
    uint8_t Read(uint8_t reg) { return demod->Read(reg, now); }
    void Wait(uint64_t ns) { now += ns; }
    bool Detect() { return (Read(0x13) & 0x80) != 0; }
    bool Locked() { return demod->Reception(now).locked; }

    // Four registers, least significant at `low`, read from the top down.
    uint32_t Word(uint8_t low) {
        uint32_t word = 0;
        for (int i = 3; i >= 0; --i) word = word << 8 | Read(static_cast<uint8_t>(low + i));
        return word;
    }

    receiver::BroadcastPlan plan{0, {TestMultiplex()}};
    std::unique_ptr<receiver::AirInterface> air;
    std::unique_ptr<receiver::DemodulatorModel> demod;
    uint64_t synthesizer_hz = 474000000;
    uint64_t now = 0;
};

}  // namespace receiver_test
