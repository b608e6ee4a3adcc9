/*
 * Models the tuner's I2C side: a register file, a per-unit ROM calibration table and the
 * synthesizer frequency the registers set. The constructor draws the calibration bytes once from
 * the seed, and PowerOn clears only the registers. Each Write stores a block and appends a trace
 * entry with the resulting frequency. Read serves the registers and the ROM window, and View
 * copies the whole state out.
 */
#include "receiver/chips/tuner_model.h"

namespace receiver {

namespace {

constexpr uint8_t kRowSelect = 0x0D;
constexpr uint8_t kRomData = 0x10;
constexpr uint64_t kReferenceHz = 6000000;
constexpr unsigned kFractionBits = 20;

// splitmix64: a fixed generator, so that a unit's calibration depends on its
// seed only.
uint64_t NextRandom(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint8_t Nibble(uint64_t& state, uint8_t low, uint8_t high) {
    // Maps one draw into low..high inclusive, for example 4..11 takes the draw modulo 8 and adds
    // 4.
    return static_cast<uint8_t>(low + NextRandom(state) % (high - low + 1u));
}

}  // namespace

TunerModel::TunerModel(uint64_t unit_seed) {
    // One draw per statement: the order of the draws is part of the calibration.
    uint64_t state = unit_seed;
    const uint8_t band_low = Nibble(state, 4, 11);
    const uint8_t band_high = Nibble(state, 4, 11);
    const uint8_t at_470 = Nibble(state, 1, 6);
    const uint8_t at_780 = Nibble(state, 8, 14);
    const uint8_t baseband = Nibble(state, 5, 12);
    const uint8_t row3_low = Nibble(state, 0, 15);
    rom_[0] = static_cast<uint8_t>(band_low << 4 | band_high);
    // Row 2 keeps at_780 in the high nibble and at_470 in the low one, the reverse of their draw
    // order.
    rom_[1] = static_cast<uint8_t>(at_780 << 4 | at_470);
    rom_[2] = static_cast<uint8_t>(baseband << 4 | row3_low);
    rom_[3] = static_cast<uint8_t>(NextRandom(state));
    rom_[4] = static_cast<uint8_t>(NextRandom(state));
}

void TunerModel::PowerOn() {
    registers_.fill(0);
}

void TunerModel::Write(uint8_t start, const uint8_t* data, size_t count, uint64_t now) {
    for (size_t i = 0; i < count; ++i) {
        const size_t reg = start + i;
        // Bytes past register 0x0E are dropped, but the trace below still records the whole block
        // as it was sent.
        if (reg >= kRegisterCount) break;
        registers_[reg] = data[i];
    }
    // Traced after the loop so that frequency_hz reflects the registers as this write left them.
    trace_.push_back({now, start, std::vector<uint8_t>(data, data + count), FrequencyHz()});
}

uint8_t TunerModel::Read(uint8_t reg) const {
    if (reg < kRegisterCount) return registers_[reg];
    if (reg == kRomData) {
        const uint8_t row = registers_[kRowSelect];
        // Rows are 1-based: row 1 reads rom_[0], and row 0 or any row above 5 reads 0.
        return row >= 1 && row <= rom_.size() ? rom_[row - 1] : 0;
    }
    return 0;
}

uint64_t TunerModel::FrequencyHz() const {
    const uint64_t n = registers_[0];
    const uint64_t f = static_cast<uint64_t>(registers_[1] & 0x0F) << 16 |
                       static_cast<uint64_t>(registers_[2]) << 8 | registers_[3];
    // Rounded to the nearest hertz.
    const uint64_t fraction_hz =
        (kReferenceHz * f + (1ull << (kFractionBits - 1))) >> kFractionBits;
    return kReferenceHz * n + fraction_hz;
}

uint32_t TunerModel::FrequencyKhz() const {
    // Rounds half up to the nearest kilohertz, for example 474000500 Hz gives 474001.
    return static_cast<uint32_t>((FrequencyHz() + 500) / 1000);
}

TunerView TunerModel::View() const {
    TunerView view;
    view.registers = registers_;
    view.rom = rom_;
    view.frequency_hz = FrequencyHz();
    view.frequency_khz = FrequencyKhz();
    view.trace = trace_;
    return view;
}

}  // namespace receiver
