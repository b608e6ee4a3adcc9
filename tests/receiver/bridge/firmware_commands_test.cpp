// The firmware's command set seen from the wire: demodulator and tuner register
// access, the PID table, and packets the firmware must not answer.
#include <gtest/gtest.h>

#include "tests/receiver/bench.h"

namespace receiver_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Most of these run on the ROM unit, which speaks the same command set as the
// downloaded firmware without needing the download first.
class FirmwareCommands : public ::testing::Test {
  protected:
    // The ROM unit is variant 3, with serial 5.
    Bench bench{{3, 5}};
};

TEST_F(FirmwareCommands, DemodulatorRegistersAnswerWithTheirValues) {
    // A read answers 0x00 and then the value. Register 0x02 reads 0x01, its reset bit released.
    EXPECT_EQ(bench.Exchange({0x85, 0x02, 0x02, 0x02, 0x00}, 5), (Bytes{0x00, 0x01, 0, 0, 0}));
    EXPECT_EQ(bench.DemodRead(0x30), 0x80);
    EXPECT_EQ(bench.DemodRead(0x76), 0xFF);
    EXPECT_EQ(bench.DemodRead(0x77), 0xAF);

    // A write's 4-byte answer echoes the command byte 0x05.
    EXPECT_EQ(bench.Exchange({0x05, 0x03, 0x02, 0x0C, 0x02}, 4), (Bytes{0x05, 0x00, 0x00, 0x00}));
    EXPECT_EQ(bench.DemodRead(0x0C), 0x02);

    // Status and measurement registers belong to the chip.
    bench.DemodWrite(0x13, 0xFF);
    bench.DemodWrite(0x2B, 0x12);
    // Writes to these registers were accepted, but the registers still read 0.
    EXPECT_EQ(bench.DemodRead(0x13), 0x00);
    EXPECT_EQ(bench.DemodRead(0x2B), 0x00);

    // Without a signal to measure the NCO reads back the programmed carrier word.
    const Bytes word = {0xCB, 0x6B, 0x28, 0x2F};
    for (uint8_t i = 0; i < 4; ++i) bench.DemodWrite(0x08 + i, word[i]);
    // The word written to 0x08..0x0B reads back byte for byte at 0x20..0x23.
    for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(bench.DemodRead(0x20 + i), word[i]);

    const auto trace = bench.unit().Demodulator().trace;
    // The trace holds every demodulator access in order. Entry 0 is the raw read of 0x02, entries
    // 1–3 are the reads of 0x30, 0x76 and 0x77, and entry 4 is the write to 0x0C.
    ASSERT_GE(trace.size(), 6u);
    EXPECT_FALSE(trace[0].write);
    EXPECT_EQ(trace[0].reg, 0x02);
    EXPECT_TRUE(trace[4].write);
    EXPECT_EQ(trace[4].reg, 0x0C);
    EXPECT_EQ(trace[4].value, 0x02);
}

TEST_F(FirmwareCommands, MalformedOrUnknownPacketsGoUnanswered) {
    const std::vector<Bytes> packets = {
        {0x05, 0x04, 0x02, 0x0C, 0x01},  // count byte wrong
        {0x05, 0x03, 0x01, 0x0C, 0x01},  // not the demodulator's bus
        {0x05, 0x03, 0x02, 0x0C},        // cut short
        {0x85, 0x02, 0x02},              // cut short
        {0x85, 0x03, 0x02, 0x0C, 0x00},  // count byte wrong
        {0x84, 0x03, 0xC0, 0x10},        // cut short
        {0x04, 0x05, 0xC0, 0x00},        // claims more than it carries
        {0x06, 0x01},
        {0x09},
        {0x8A, 0x00},  // the boot loader's start command means nothing here
        {0x77, 0x00},
        {0xE5, 0x02, 0x50, 0x01},  // reads come from 0x51
    };
    for (const Bytes& packet : packets) {
        // Each packet must leave the 64-byte read unanswered until it times out.
        EXPECT_FALSE(bench.Exchange(packet, 64).has_value())
            << "command " << std::hex << int(packet[0]) << " was answered";
    }
    EXPECT_EQ(bench.DemodRead(0x0C), 0x00);  // none of the writes took effect
}

// Mirrors a driver's load, with preamble writes and 0x38 cleared before every byte and at the end.
// skip leaves out one byte, and its default SIZE_MAX matches no index, so every byte is sent.
void LoadMicrocode(Bench& bench, const Bytes& program, size_t skip = SIZE_MAX) {
    for (auto [reg, value] : std::vector<std::pair<uint8_t, uint8_t>>{{0xC6, 0x40},
                                                                      {0x3D, 0x04},
                                                                      {0x39, 0x00},
                                                                      {0x3A, 0x00},
                                                                      {0x38, 0x00},
                                                                      {0x3B, 0x00},
                                                                      {0x38, 0x00}}) {
        bench.DemodWrite(reg, value);
    }
    for (size_t i = 0; i < program.size(); ++i) {
        if (i == skip) continue;
        bench.DemodWrite(0x38, 0x00);
        bench.DemodWrite(0x3A, static_cast<uint8_t>(i % 256));
        bench.DemodWrite(0x3B, static_cast<uint8_t>(i / 256));
        bench.DemodWrite(0x3C, program[i]);
    }
    bench.DemodWrite(0x38, 0x00);
}

TEST_F(FirmwareCommands, MicrocodeRunsOnlyWhenEveryByteArrivedIntact) {
    EXPECT_FALSE(bench.unit().Demodulator().microcode_running);

    Bytes wrong = Microcode();
    // One bit of one byte is wrong, so the whole program must not run.
    wrong[131] ^= 0x20;
    LoadMicrocode(bench, wrong);
    EXPECT_FALSE(bench.unit().Demodulator().microcode_running);

    // One byte is never written while all the others are, which must also keep the microcode
    // stopped.
    LoadMicrocode(bench, Microcode(), /*skip=*/200);
    EXPECT_FALSE(bench.unit().Demodulator().microcode_running);

    LoadMicrocode(bench, Microcode());
    const auto view = bench.unit().Demodulator();
    EXPECT_TRUE(view.microcode_running);
    EXPECT_EQ(view.program, Microcode());
}

TEST_F(FirmwareCommands, SoftResetHoldsAndReleasesTheDemodulator) {
    // A read-modify-write clears only bit 0 of 0x02 and keeps its other bits.
    bench.DemodWrite(0x02, bench.DemodRead(0x02) & 0xFE);
    EXPECT_TRUE(bench.unit().Demodulator().in_reset);
    bench.DemodWrite(0x02, bench.DemodRead(0x02) | 0x01);
    EXPECT_FALSE(bench.unit().Demodulator().in_reset);
}

// ---------------------------------------------------------------- tuner

struct Channel {
    uint32_t mhz;
    Bytes synthesizer;  // registers 0x00..0x03
};

class TunerChannels : public ::testing::TestWithParam<Channel> {};

TEST_P(TunerChannels, SynthesizerRegistersDecodeToTheChannel) {
    Bench bench{{3, 5}};
    // The initialisation's block from register 0, then the channel as a tune writes it.
    Bytes init = {0x27, 0x18, 0x00, 0x00, 0xF5, 0x01, 0x0A, 0x08,
                  0x02, 0x54, 0x93, 0x75, 0x00, 0x00, 0x00};
    ASSERT_TRUE(bench.TunerWrite(0x00, init));
    Bytes channel = GetParam().synthesizer;
    // 0x73 continues the block into register 0x04.
    channel.push_back(0x73);
    ASSERT_TRUE(bench.TunerWrite(0x00, channel));
    ASSERT_TRUE(bench.TunerWrite(0x0A, {0x83}));

    const auto tuner = bench.unit().Tuner();
    EXPECT_EQ(tuner.frequency_khz, GetParam().mhz * 1000);
    // The fraction is truncated, so the synthesized frequency can fall a few hertz short of the
    // channel. The kHz value is still exact.
    EXPECT_NEAR(static_cast<double>(tuner.frequency_hz), GetParam().mhz * 1e6, 5.0);
    EXPECT_EQ(tuner.registers[0x04], 0x73);
    EXPECT_EQ(tuner.registers[0x0A], 0x83);
    EXPECT_EQ(tuner.registers[0x09], 0x54);  // untouched by the later writes
    ASSERT_EQ(tuner.trace.size(), 3u);
    EXPECT_EQ(tuner.trace[0].start, 0x00);
    EXPECT_EQ(tuner.trace[0].data, init);
    EXPECT_EQ(tuner.trace[0].frequency_hz, 237000000u);  // N = 0x27, F = 0x80000
    EXPECT_EQ(tuner.trace[2].start, 0x0A);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, TunerChannels,
                         ::testing::Values(Channel{474, {0x4F, 0x10, 0x00, 0x00}},
                                           Channel{466, {0x4D, 0x1A, 0xAA, 0xAA}},
                                           Channel{722, {0x78, 0x15, 0x55, 0x55}}));

TEST_F(FirmwareCommands, TunerRomRowsReadThroughTheRowSelect) {
    const auto rom = bench.unit().Tuner().rom;
    for (uint8_t row = 0; row <= 6; ++row) {
        ASSERT_TRUE(bench.TunerWrite(0x0D, {row}));
        // Reads one byte from register 0x10 after the row select at 0x0D. The answer is a status
        // byte 0x00, then the value.
        auto response = bench.Exchange({0x84, 0x03, 0xC0, 0x10, 0x01}, 2);
        ASSERT_TRUE(response.has_value());
        ASSERT_EQ(response->size(), 2u);
        EXPECT_EQ((*response)[0], 0x00);
        // Rows 1–5 map to rom[0..4]. Rows 0 and 6 read 0.
        EXPECT_EQ((*response)[1], row >= 1 && row <= 5 ? rom[row - 1] : 0x00) << "row " << int(row);
    }
}

TEST(TunerRom, IsTheSameForTheSameSerialAndDiffersBetweenUnits) {
    auto rom = [](uint64_t serial) {
        auto unit = receiver::Receiver::Create({1, serial});
        return unit->Tuner().rom;
    };
    EXPECT_EQ(rom(11), rom(11));
    EXPECT_NE(rom(11), rom(12));
    // Across serials 0–49, each checked ROM nibble stays within its bounds.
    for (uint64_t serial = 0; serial < 50; ++serial) {
        const auto r = rom(serial);
        EXPECT_GE(r[1] & 0x0F, 1) << serial;  // at 470 MHz
        EXPECT_LE(r[1] & 0x0F, 6) << serial;
        EXPECT_GE(r[1] >> 4, 8) << serial;  // at 780 MHz
        EXPECT_GE(r[2] >> 4, 5) << serial;  // baseband base
        EXPECT_LE(r[2] >> 4, 12) << serial;
    }
}

TEST_F(FirmwareCommands, TunerWritesPastItsLastRegisterAreDropped) {
    // Of five bytes from 0x0C, only 0x0C..0x0E are kept, because 0x0E is the last writable
    // register. A write starting at 0x10 is still acknowledged.
    ASSERT_TRUE(bench.TunerWrite(0x0C, {0x11, 0x22, 0x33, 0x44, 0x55}));
    ASSERT_TRUE(bench.TunerWrite(0x10, {0x66}));
    const auto tuner = bench.unit().Tuner();
    EXPECT_EQ(tuner.registers[0x0C], 0x11);
    EXPECT_EQ(tuner.registers[0x0D], 0x22);
    EXPECT_EQ(tuner.registers[0x0E], 0x33);
    EXPECT_EQ(tuner.registers[0x00], 0x00);  // no wrap-around
    // Reads auto-increment the same way: 0x0E, then nothing, then the ROM port.
    auto response = bench.Exchange({0x84, 0x03, 0xC0, 0x0E, 0x03}, 4);
    // After the status byte 0x00 come 0x0E's value, 0 for 0x0F, and then the ROM port at 0x10. The
    // ROM port reads 0 because the row select holds 0x22.
    EXPECT_EQ(response, (Bytes{0x00, 0x33, 0x00, 0x00}));  // row 0x22 does not exist
}

TEST_F(FirmwareCommands, NothingAnswersAtOtherI2cAddresses) {
    // A write to address 0xC2 gets status 0x01, and the read at 0x50 gets 0x01 with zeroed data.
    // The tuner trace stays empty.
    EXPECT_EQ(bench.Exchange({0x04, 0x03, 0xC2, 0x00, 0x12}, 4), (Bytes{0x04, 0x01, 0x00, 0x00}));
    EXPECT_EQ(bench.Exchange({0x84, 0x03, 0x50, 0x00, 0x02}, 3), (Bytes{0x01, 0x00, 0x00}));
    EXPECT_EQ(bench.unit().Tuner().trace.size(), 0u);
}

TEST_F(FirmwareCommands, VendorPassThroughPaddingIsIgnored) {
    Bytes packet = {0x04, 0x04, 0xC0, 0x0B, 0x75, 0x01};
    packet.resize(64, 0xCC);
    // The count 0x04 covers only the address, the start register and two values. The 0xCC padding
    // up to 64 bytes is ignored, so 0x0D keeps 0.
    EXPECT_EQ(bench.Exchange(packet, 4), (Bytes{0x04, 0x00, 0x00, 0x00}));
    const auto tuner = bench.unit().Tuner();
    EXPECT_EQ(tuner.registers[0x0B], 0x75);
    EXPECT_EQ(tuner.registers[0x0C], 0x01);
    EXPECT_EQ(tuner.registers[0x0D], 0x00);
}

// ---------------------------------------------------------------- PID filter

Bytes PidTable(const std::vector<uint16_t>& pids, uint8_t control) {
    // Same layout as Bench::SetPidFilter, but with the control byte passed in, so tests can send
    // values that function would not compute.
    Bytes packet = {0x03, static_cast<uint8_t>(4 * pids.size() + 2)};
    for (size_t i = 0; i < pids.size(); ++i) {
        packet.insert(packet.end(),
                      {static_cast<uint8_t>(2 * i), static_cast<uint8_t>(pids[i]),
                       static_cast<uint8_t>(2 * i + 1), static_cast<uint8_t>(pids[i] >> 8)});
    }
    packet.insert(packet.end(), {0x20, control});
    return packet;
}

std::vector<uint16_t> ManyPids(size_t n) {
    std::vector<uint16_t> pids;
    // Sixteen PIDs reach at most 0x1FF.
    for (size_t i = 0; i < n; ++i) pids.push_back(static_cast<uint16_t>(0x100 + 0x11 * i));
    return pids;
}

struct TableCase {
    std::vector<uint16_t> pids;
    uint8_t control;
    bool pass_all;
};

class PidTables : public ::testing::TestWithParam<TableCase> {};

TEST_P(PidTables, ControlValueSelectsListedPidsOrAll) {
    Bench bench{{3, 5}};
    EXPECT_EQ(bench.Exchange(PidTable(GetParam().pids, GetParam().control), 5),
              (Bytes{0x03, 0x00, 0, 0, 0}));
    // The table is only staged until command 0x06 applies it.
    EXPECT_FALSE(bench.unit().ActivePidFilter().applied);  // not before 0x06
    EXPECT_EQ(bench.Exchange({0x06, 0x00}, 5), (Bytes{0x06, 0x00, 0, 0, 0}));
    const auto filter = bench.unit().ActivePidFilter();
    EXPECT_TRUE(filter.applied);
    EXPECT_EQ(filter.pass_all, GetParam().pass_all);
    EXPECT_EQ(filter.pids, GetParam().pids);
}

INSTANTIATE_TEST_SUITE_P(Tables, PidTables,
                         ::testing::Values(TableCase{{0x1FFF}, 0x81, true},
                                           TableCase{{0x0000}, 0x80, false},
                                           TableCase{{0x100, 0x200, 0x1FFF}, 0x84, false},
                                           TableCase{{0x100, 0x200, 0x1FFF}, 0x85, true},
                                           TableCase{ManyPids(16), 0x9E, false}));

TEST(PidTable, RefusedTablesAreAcknowledgedAndChangeNothing) {
    Bench bench{{3, 5}};
    ASSERT_TRUE(bench.Exchange(PidTable({0x44}, 0x80), 5));
    ASSERT_TRUE(bench.Exchange({0x06, 0x00}, 5));

    Bytes bad_slot = PidTable({0x100, 0x200}, 0x82);
    // Byte 6 is the slot number of the second PID's low byte. It should be 2, and is made 3.
    bad_slot[6] = 0x03;
    Bytes other_mode = PidTable({0x100}, 0x80);
    other_mode.pop_back();  // a mode the firmware has no control value for
    Bytes wide_pid = PidTable({0x2000}, 0x80);
    // The refused tables are: a control value made for two PIDs sent with one; pass-all set for
    // two PIDs; 17 PIDs (0xA0); a bad slot; a missing mode value; a PID above 13 bits; and an
    // empty table.
    const std::vector<Bytes> refused = {PidTable({0x100}, 0x82),
                                        PidTable({0x100, 0x200}, 0x81),
                                        PidTable(ManyPids(17), 0xA0),
                                        bad_slot,
                                        other_mode,
                                        wide_pid,
                                        Bytes{0x03, 0x02, 0x20, 0x80}};
    for (const Bytes& table : refused) {
        // A refused table is still answered, but with status 1. Applying it afterwards leaves the
        // earlier {0x44} filter in force.
        EXPECT_EQ(bench.Exchange(table, 5), (Bytes{0x03, 0x01, 0, 0, 0}));
        EXPECT_TRUE(bench.Exchange({0x06, 0x00}, 5).has_value());
        const auto filter = bench.unit().ActivePidFilter();
        EXPECT_EQ(filter.pids, std::vector<uint16_t>{0x44});
        EXPECT_FALSE(filter.pass_all);
    }
}

// ---------------------------------------------------------------- log

TEST(CommandLog, RecordsEveryPacketWithItsTime) {
    Bench bench{{3, 5}};
    bench.Write({0x09, 0x00});
    bench.port().RunFor(5 * kMs);
    // 0x77 is unanswered but still logged. The two entries are exactly the 5 ms of simulated time
    // apart.
    bench.Write({0x77});
    const auto log = bench.unit().CommandLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bytes, (Bytes{0x09, 0x00}));
    EXPECT_EQ(log[0].endpoint, 0x01);
    EXPECT_EQ(log[1].time_ns - log[0].time_ns, 5 * kMs);
    EXPECT_EQ(log[1].bytes, Bytes{0x77});
}

}  // namespace
}  // namespace receiver_test
