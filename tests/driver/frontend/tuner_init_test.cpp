// The tuner's initialisation at a warm start: the ROM calibration read through
// the row select, and the one block write of registers 0x00..0x0E built from it.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/frontend/tuner.h"
#include "tests/driver/frontend/frontend_stack.h"

namespace frontend_test {
namespace {

// Registers 0x00..0x0E after initialisation with the given ROM rows 1..3
// (all zero when the calibration could not be read) and row select.
Bytes ExpectedBlock(uint8_t row2, uint8_t row3, uint8_t row_select) {
    int low470 = row2 & 0x0F;
    int low780 = row2 >> 4;
    int d = (low780 - low470) * (474 - 470) / 310;
    uint8_t s = static_cast<uint8_t>(d + low470);
    uint8_t low = s <= 15 ? s : 15;
    int baseband = (row3 >> 4) - 2;
    baseband = baseband < 0 ? 0 : baseband;
    return {0x27, 0x18,       0x00, 0x00, static_cast<uint8_t>(0xF0 | low),           0x01,
            0x0A, 0x08,       0x02, 0x54, static_cast<uint8_t>(0x03 | baseband << 4), 0x75,
            0x00, row_select, 0x00};
}

class TunerInitTest : public FrontEndStackTest {};

// Units differ in their factory calibration.
class TunerInitUnitTest : public FrontEndStackTest,
                          public ::testing::WithParamInterface<uint64_t> {};

TEST_P(TunerInitUnitTest, ReadsRomRowsThenWritesTheWholeBlock) {
    Plug(3, GetParam());
    receiver::TunerView tuner = unit().Tuner();
    ASSERT_EQ(tuner.trace.size(), 7u);
    for (uint8_t row = 1; row <= 5; ++row) {
        EXPECT_EQ(tuner.trace[row - 1].start, 0x0D);
        EXPECT_EQ(tuner.trace[row - 1].data, Bytes{row});
    }
    EXPECT_EQ(tuner.trace[5].start, 0x0D);
    EXPECT_EQ(tuner.trace[5].data, Bytes{0x00});
    EXPECT_EQ(tuner.trace[6].start, 0x00);
    Bytes block = ExpectedBlock(tuner.rom[1], tuner.rom[2], 0x00);
    EXPECT_EQ(tuner.trace[6].data, block);
    EXPECT_EQ(Bytes(tuner.registers.begin(), tuner.registers.end()), block);

    // On the wire: the block goes as one I2C write of 19 bytes.
    std::vector<Bytes> commands = Commands();
    Bytes packet = {0x04, 0x11, 0xC0, 0x00};
    packet.insert(packet.end(), block.begin(), block.end());
    size_t rom_reads = 0;
    for (const Bytes& command : commands)
        if (command == Bytes{0x84, 0x03, 0xC0, 0x10, 0x01}) ++rom_reads;
    EXPECT_EQ(rom_reads, 5u);
    EXPECT_NE(std::find(commands.begin(), commands.end(), packet), commands.end());
}

INSTANTIATE_TEST_SUITE_P(Units, TunerInitUnitTest, ::testing::Values(1, 2, 77, 1234));

TEST_F(TunerInitTest, UnreadableRomLeavesTheCalibrationAndTheRowSelect) {
    Plug(3, 1, [](receiver::Receiver& unit) { unit.FailCommand(0x84, 1); });
    ASSERT_EQ(host().pnp().LastStartStatus(device()), STATUS_SUCCESS) << "the start goes on";
    receiver::TunerView tuner = unit().Tuner();
    ASSERT_EQ(tuner.trace.size(), 2u) << "row 1 selected, then the block";
    EXPECT_EQ(tuner.trace[0].data, Bytes{0x01});
    Bytes block = ExpectedBlock(0, 0, 0x01);
    EXPECT_EQ(block[4], 0xF0);
    EXPECT_EQ(tuner.trace[1].data, block);
}

TEST_F(TunerInitTest, LaterFailureKeepsTheEarlierCalibration) {
    Plug();
    receiver::TunerView first = unit().Tuner();
    size_t mark = TunerMark();
    unit().FailCommand(0x84, 1);
    EXPECT_EQ(TunerInit(), 1u);
    std::vector<receiver::TunerWrite> writes = TunerWritesSince(mark);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1].data, ExpectedBlock(first.rom[1], first.rom[2], 0x01));
}

TEST_F(TunerInitTest, FailedBlockWriteReportsFailure) {
    Plug();
    ClearTrace();
    // Five row selects and ROM reads (20 transfers), the row reset (2), then
    // the block write and its response: the 24th.
    host().usb().FailNthTransfer(24, host::usb::TransferStatus::NotResponding);
    EXPECT_EQ(TunerInit(), 0u);
    EXPECT_EQ(Commands().size(), 12u);
}

}  // namespace
}  // namespace frontend_test
