/*
 * Models the demodulator's register file on top of ReceiveChain. Every Read and Write first syncs
 * the chain to the access time and records the access in a trace. It then serves either a stored
 * byte or a measurement taken at that moment. Writes also drive the microcode loader and the
 * counter controls, and a second sync lets the chain see the new settings at the same instant.
 * Time never goes backwards: Later keeps the latest time seen, so an access stamped earlier counts
 * as happening at the last one.
 */
#include "receiver/chips/demodulator_model.h"

#include <algorithm>

#include "receiver/chips/program_check.h"

namespace receiver {

namespace {

constexpr uint8_t kControl = 0x02;
constexpr uint8_t kRunBit = 0x01;
constexpr uint8_t kCarrierWordLow = 0x08;  // 0x08..0x0B, least significant first
constexpr uint8_t kModeSelect = 0x0C;
constexpr uint8_t kModeSelectMask = 0x03;
constexpr uint8_t kR18 = 0x18;
constexpr uint8_t kR19 = 0x19;
constexpr uint8_t kStatus = 0x13;
constexpr uint8_t kSignalDetectBit = 0x80;
constexpr uint8_t kMeasuredMode = 0x1F;
constexpr uint8_t kMeasuredCarrierLow = 0x20;  // 0x20..0x23
constexpr uint8_t kPacketCounterLow = 0x28;    // 0x28..0x2B
constexpr uint8_t kErrorCounterLow = 0x2C;     // 0x2C..0x2F
constexpr uint8_t kErrorCounterHigh = 0x2F;
constexpr uint8_t kCounterControl = 0x30;
constexpr uint8_t kProgramLoadMode = 0x38;
constexpr uint8_t kProgramLoadBegin = 0x39;
constexpr uint8_t kProgramAddressLow = 0x3A;
constexpr uint8_t kProgramAddressHigh = 0x3B;
constexpr uint8_t kProgramData = 0x3C;

uint8_t ByteOf(uint32_t word, unsigned index) {
    return static_cast<uint8_t>(word >> (8 * index));
}

struct PowerOnValue {
    uint8_t reg;
    uint8_t value;
};
// Applied by PowerOn over an all-zero register file.
constexpr PowerOnValue kPowerOnValues[] = {
    {kControl, kRunBit},
    {kCounterControl, 0x80},
    {kProgramLoadMode, 0x01},
    {0x67, 0x98},
    {0x6E, 0xF0},
    {0x9B, 0xAA},
    {0x76, 0xFF},
    {0x77, 0xAF},
};

}  // namespace

DemodulatorModel::DemodulatorModel() {
    PowerOn();
}

// Resets registers, program memory, load tracking and run state, then restarts the counters from
// counter_start_ under the power-on control value 0x80. last_ns_ and trace_ are kept, so time and
// the access record run on across a power cycle.
void DemodulatorModel::PowerOn() {
    registers_.fill(0);
    for (const PowerOnValue& entry : kPowerOnValues) registers_[entry.reg] = entry.value;
    program_.fill(0);
    written_.fill(false);
    running_ = false;
    chain_.PowerOn(counter_start_, registers_[kCounterControl]);
}

// These registers are computed afresh on every read.
bool DemodulatorModel::ReadOnly(uint8_t reg) const {
    return reg == kStatus || reg == kMeasuredMode ||
           (reg >= kMeasuredCarrierLow && reg <= kMeasuredCarrierLow + 3) ||
           (reg >= kPacketCounterLow && reg <= kErrorCounterHigh);
}

bool DemodulatorModel::InReset() const {
    return (registers_[kControl] & kRunBit) == 0;
}

// Rebuilds the carrier word least significant byte first: bytes 0x78, 0x56, 0x34 and 0x12 in
// 0x08..0x0B give 0x12345678.
ReceiveSettings DemodulatorModel::Settings() const {
    ReceiveSettings settings;
    settings.running = running_;
    settings.in_reset = InReset();
    settings.mode_select = registers_[kModeSelect] & kModeSelectMask;
    settings.r18_bit0 = registers_[kR18] & 0x01;
    settings.r19_bit0 = registers_[kR19] & 0x01;
    for (unsigned i = 0; i < 4; ++i) {
        settings.carrier_word |= uint32_t{registers_[kCarrierWordLow + i]} << (8 * i);
    }
    return settings;
}

// Without an RF source the chain gets a default RfInput.
void DemodulatorModel::Sync(uint64_t now) {
    last_ns_ = Later(now);
    chain_.Update(last_ns_, rf_source_ ? rf_source_() : RfInput{}, Settings());
}

// Called only for read-only registers. Any register that is not status, carrier or a counter byte
// is 0x1F, the measured mode. Each counter byte comes from a fresh Counts taken at last_ns_.
uint8_t DemodulatorModel::Measurement(uint8_t reg) const {
    if (reg == kStatus) return chain_.SignalDetect(last_ns_) ? kSignalDetectBit : 0;
    if (reg >= kMeasuredCarrierLow && reg < kMeasuredCarrierLow + 4) {
        return ByteOf(chain_.CarrierRegisters(last_ns_), reg - kMeasuredCarrierLow);
    }
    const PacketCounters::Counts counts = chain_.CounterRegisters(last_ns_);
    if (reg >= kPacketCounterLow && reg < kErrorCounterLow) {
        return ByteOf(counts.packets, reg - kPacketCounterLow);
    }
    if (reg >= kErrorCounterLow && reg <= kErrorCounterHigh) {
        return ByteOf(counts.errors, reg - kErrorCounterLow);
    }
    return chain_.MeasuredMode(last_ns_);
}

uint8_t DemodulatorModel::Read(uint8_t reg, uint64_t now) {
    Sync(now);
    // Storing the measurement keeps View's register copy equal to what was last read.
    if (ReadOnly(reg)) registers_[reg] = Measurement(reg);
    const uint8_t value = registers_[reg];
    trace_.push_back({now, false, reg, value});
    return value;
}

void DemodulatorModel::Write(uint8_t reg, uint8_t value, uint64_t now) {
    Sync(now);
    trace_.push_back({now, true, reg, value});
    if (ReadOnly(reg)) return;
    registers_[reg] = value;
    switch (reg) {
        case kProgramLoadBegin:
            // Only the value 0 begins a new load; program bytes and running_ stay as they are.
            if (value == 0) written_.fill(false);
            break;
        case kProgramData:
            // Stores only while 0x38 holds 0; its power-on value 0x01 keeps data writes out of
            // program memory.
            if (registers_[kProgramLoadMode] == 0) StoreProgramByte(value);
            break;
        case kCounterControl:
            // The counters see the control change at the access time, before the second Sync hands
            // the chain the other settings.
            chain_.SetCounterControl(last_ns_, value);
            break;
        default:
            break;
    }
    // Hands the chain any setting this write changed, such as 0x02, 0x0C or a carrier byte, at the
    // same instant.
    Sync(now);
}

// The address is 0x3B:0x3A, big-endian. An address of 262 or more stores nothing but still
// reevaluates running_. Each store recomputes running_: it is true only when every byte has been
// written since the last begin and the memory passes ProgramCheckPasses, so a store that breaks
// the check stops the program.
void DemodulatorModel::StoreProgramByte(uint8_t value) {
    const size_t address =
        static_cast<size_t>(registers_[kProgramAddressHigh]) << 8 | registers_[kProgramAddressLow];
    if (address < kProgramSize) {
        program_[address] = value;
        written_[address] = true;
    }
    const bool whole = std::all_of(written_.begin(), written_.end(), [](bool w) { return w; });
    running_ = whole && ProgramCheckPasses(program_.data(), program_.size());
}

SignalFigures DemodulatorModel::Figures() const {
    return chain_.Figures(last_ns_);
}

// Applies Later without updating last_ns_, so the view may look ahead of the latest access but
// never behind it.
ReceptionView DemodulatorModel::Reception(uint64_t now) const {
    return chain_.View(Later(now));
}

// Copies everything, the whole trace included, on every call.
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
