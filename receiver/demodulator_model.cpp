/*
 * Register-level model of a demodulator chip. Host writes go into registers_, and some writes have
 * side effects. Reading a measurement register first recomputes the measurements from the RF
 * source, and writes to those registers are logged but change nothing. Microcode arrives one byte
 * at a time through the address and data registers; running_ becomes true only once every program
 * byte has been written and ProgramCheckPasses accepts the image. Every read and write is appended
 * to trace_, which View returns along with copies of the registers and the program.
 */
#include "receiver/demodulator_model.h"

#include <algorithm>

#include "receiver/program_check.h"

namespace receiver {

namespace {

constexpr uint8_t kControl = 0x02;
constexpr uint8_t kRunBit = 0x01;
constexpr uint8_t kCarrierWordLow = 0x08;  // 0x08..0x0B, least significant first
constexpr uint8_t kStatus = 0x13;
constexpr uint8_t kSignalDetectBit = 0x80;
constexpr uint8_t kMeasuredMode = 0x1F;
constexpr uint8_t kMeasuredCarrierLow = 0x20;  // 0x20..0x23
constexpr uint8_t kPacketCounterLow = 0x28;    // 0x28..0x2B
constexpr uint8_t kErrorCounterHigh = 0x2F;    // 0x2C..0x2F
constexpr uint8_t kProgramLoadMode = 0x38;
constexpr uint8_t kProgramLoadBegin = 0x39;
constexpr uint8_t kProgramAddressLow = 0x3A;
constexpr uint8_t kProgramAddressHigh = 0x3B;
constexpr uint8_t kProgramData = 0x3C;

// Figures the signal report carries when nothing but the front end's own noise
// reaches the demodulator.
constexpr uint8_t kNoiseFloorStrength = 3;
constexpr uint8_t kNoiseFloorQuality = 1;

struct PowerOnValue {
    uint8_t reg;
    uint8_t value;
};
// The control register starts with the run bit set and program load mode starts at 1. Program data
// is stored only after the host writes 0 to the load mode register.
constexpr PowerOnValue kPowerOnValues[] = {
    {kControl, kRunBit}, {0x30, 0x80}, {kProgramLoadMode, 0x01},
    {0x67, 0x98},        {0x6E, 0xF0}, {0x9B, 0xAA},
    {0x76, 0xFF},        {0x77, 0xAF},
};

}  // namespace

DemodulatorModel::DemodulatorModel() {
    PowerOn();
}

// Clears the program, its written flags and running_, so microcode must be loaded again after each
// power-on; trace_ is kept.
void DemodulatorModel::PowerOn() {
    registers_.fill(0);
    for (const PowerOnValue& entry : kPowerOnValues) registers_[entry.reg] = entry.value;
    program_.fill(0);
    written_.fill(false);
    running_ = false;
    acquisition_ = {};
}

bool DemodulatorModel::ReadOnly(uint8_t reg) const {
    return reg == kStatus || reg == kMeasuredMode ||
           (reg >= kMeasuredCarrierLow && reg <= kMeasuredCarrierLow + 3) ||
           (reg >= kPacketCounterLow && reg <= kErrorCounterHigh);
}

bool DemodulatorModel::InReset() const {
    return (registers_[kControl] & kRunBit) == 0;
}

uint8_t DemodulatorModel::Read(uint8_t reg, uint64_t now) {
    // Measurement registers are recomputed before the read, so they reflect the RF input at this
    // moment.
    if (ReadOnly(reg)) RefreshMeasurements();
    const uint8_t value = registers_[reg];
    trace_.push_back({now, false, reg, value});
    return value;
}

void DemodulatorModel::Write(uint8_t reg, uint8_t value, uint64_t now) {
    // Writes are traced before the read-only check, so ignored writes still appear in the trace.
    trace_.push_back({now, true, reg, value});
    if (ReadOnly(reg)) return;
    registers_[reg] = value;
    switch (reg) {
        case kControl:
            // Clearing the run bit resets the acquisition state.
            if ((value & kRunBit) == 0) acquisition_ = {};
            break;
        case kProgramLoadBegin:
            // Writing 0 forgets which addresses were written but keeps the bytes, so the new load
            // must cover every address again before running_ can turn true.
            if (value == 0) written_.fill(false);
            break;
        case kProgramData:
            if (registers_[kProgramLoadMode] == 0) StoreProgramByte(value);
            break;
        default:
            break;
    }
}

void DemodulatorModel::StoreProgramByte(uint8_t value) {
    // For example, high 0x01 and low 0x20 give address 0x120. An address at or beyond kProgramSize
    // stores nothing but still re-evaluates running_.
    const size_t address =
        static_cast<size_t>(registers_[kProgramAddressHigh]) << 8 | registers_[kProgramAddressLow];
    if (address < kProgramSize) {
        program_[address] = value;
        written_[address] = true;
    }
    const bool whole = std::all_of(written_.begin(), written_.end(), [](bool w) { return w; });
    // This is re-evaluated on every data byte, so overwriting a byte of a complete program re-runs
    // the check.
    running_ = whole && ProgramCheckPasses(program_.data(), program_.size());
}

void DemodulatorModel::RefreshMeasurements() {
    const RfInput input = rf_source_ ? rf_source_() : RfInput{};
    // Detection needs loaded microcode, the run bit set and a carrier present.
    acquisition_.signal_detected = running_ && !InReset() && input.carrier_present;
    registers_[kStatus] = acquisition_.signal_detected ? kSignalDetectBit : 0;
    registers_[kMeasuredMode] = 0;
    for (int i = 0; i < 4; ++i) {
        // The measured carrier mirrors the carrier word the host wrote to 0x08..0x0B.
        registers_[kMeasuredCarrierLow + i] = registers_[kCarrierWordLow + i];
    }
    // The counters only run while the chip delivers packets, which needs lock.
    if (!acquisition_.locked) {
        for (uint8_t reg = kPacketCounterLow; reg <= kErrorCounterHigh; ++reg) registers_[reg] = 0;
    }
}

SignalFigures DemodulatorModel::Figures() const {
    // Strength and quality are the noise-floor constants whether or not the chip is locked.
    return {acquisition_.locked, kNoiseFloorStrength, kNoiseFloorQuality};
}

DemodulatorView DemodulatorModel::View() const {
    DemodulatorView view;
    view.microcode_running = running_;
    view.in_reset = InReset();
    view.registers = registers_;
    view.program.assign(program_.begin(), program_.end());
    view.trace = trace_;
    return view;
}

}  // namespace receiver
