// The MAX2165 tuner as its I2C interface shows it (8-bit address 0xC0).
//
// Registers 0x00..0x0E are written by block writes: the first data byte of an
// I2C write is the start register and the following bytes go to consecutive
// registers. The register file ends at 0x0E: bytes that would land past it are
// dropped (the chip still acknowledges them), and a write that starts past it
// changes nothing. Reads auto-increment the same way: 0x00..0x0E read back what
// was written, 0x10 returns the ROM table byte of the row selected by register
// 0x0D, every other register reads 0x00. Power-on value of every register: 0x00
// (synthesizer not programmed).
//
// ROM table: rows 1..5 hold the factory calibration of this unit. The bytes are
// made from the unit seed with a fixed generator, each field in the range a
// trimmed part shows:
//   row 1: bits 4-7 tracking filter band value below 725 MHz (4..11),
//          bits 0-3 the same from 725 MHz up (4..11)
//   row 2: bits 0-3 tracking filter value at 470 MHz (1..6),
//          bits 4-7 the same at 780 MHz (8..14)
//   row 3: bits 4-7 baseband filter base (5..12), bits 0-3 any
//   rows 4 and 5: any byte
// Row 0 and rows past 5 read 0x00.
//
// Synthesizer: N = register 0x00, F = (0x01 & 0x0F) << 16 | 0x02 << 8 | 0x03,
// f = 6 MHz x (N + F / 2^20).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace receiver {

struct TunerWrite {
    uint64_t time_ns = 0;
    uint8_t start = 0;
    std::vector<uint8_t> data;
    uint64_t frequency_hz = 0;  // the synthesizer's frequency after the write
};

struct TunerView {
    std::array<uint8_t, 15> registers{};
    std::array<uint8_t, 5> rom{};  // rows 1..5
    uint64_t frequency_hz = 0;
    uint32_t frequency_khz = 0;
    std::vector<TunerWrite> trace;
};

class TunerModel {
  public:
    static constexpr uint8_t kI2cAddress = 0xC0;
    static constexpr uint8_t kRegisterCount = 15;

    explicit TunerModel(uint64_t unit_seed);

    void PowerOn();
    void Write(uint8_t start, const uint8_t* data, size_t count, uint64_t now);
    uint8_t Read(uint8_t reg) const;

    uint64_t FrequencyHz() const;
    uint32_t FrequencyKhz() const;
    TunerView View() const;

  private:
    std::array<uint8_t, kRegisterCount> registers_{};
    std::array<uint8_t, 5> rom_{};
    std::vector<TunerWrite> trace_;
};

}  // namespace receiver
