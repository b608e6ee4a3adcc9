// Register and I2C commands on the wire: each is one command packet and one
// response read of a fixed length, and nothing moves without a channel.
#include <gtest/gtest.h>

#include "driver/frontend/bridge_commands.h"
#include "driver/frontend/demodulator.h"
#include "driver/frontend/tuner.h"
#include "tests/driver/frontend/frontend_stack.h"

namespace frontend_test {
namespace {

class BridgeRegisterCommandsTest : public FrontEndStackTest {
  protected:
    void SetUp() override {
        Plug();
        ASSERT_EQ(host().pnp().LastStartStatus(device()), STATUS_SUCCESS);
        // Clearing after a successful start leaves in the trace only the command each test sends.
        ClearTrace();
    }
};

TEST_F(BridgeRegisterCommandsTest, DemodWriteIsFiveBytesAnsweredByFour) {
    // Worked: opcode 0x05, then count 3 covering the three bytes after it (0x02, register 0x17,
    // value 0x5A); the reply is read as 4 bytes.
    EXPECT_EQ(DemodWriteRegister(0x17, 0x5A), FeOk);
    std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_TRUE(exchanges[0].out);
    EXPECT_EQ(exchanges[0].data, (Bytes{0x05, 0x03, 0x02, 0x17, 0x5A}));
    EXPECT_FALSE(exchanges[1].out);
    EXPECT_EQ(exchanges[1].requested, 4u);
    EXPECT_EQ(unit().Demodulator().registers[0x17], 0x5A);
}

TEST_F(BridgeRegisterCommandsTest, DemodReadIsFiveBytesAndTakesByteOneOfTheResponse) {
    ASSERT_EQ(DemodWriteRegister(0x17, 0xA5), FeOk);
    ClearTrace();
    UCHAR value = 0;
    // The read command's count byte 2 covers 0x02 and the register, and the value is taken from
    // byte 1 of the 5-byte reply.
    EXPECT_EQ(DemodReadRegister(0x17, &value), FeOk);
    EXPECT_EQ(value, 0xA5);
    std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    ASSERT_EQ(exchanges[0].data.size(), 5u) << "the fifth byte is not significant but is sent";
    EXPECT_EQ(Bytes(exchanges[0].data.begin(), exchanges[0].data.begin() + 4),
              (Bytes{0x85, 0x02, 0x02, 0x17}));
    EXPECT_FALSE(exchanges[1].out);
    EXPECT_EQ(exchanges[1].requested, 5u);
}

TEST_F(BridgeRegisterCommandsTest, LostCommandsFailTheRegisterAccess) {
    // FailCommand(code, 1) loses one command of that code, so the write and then the read each
    // fail once.
    unit().FailCommand(0x05, 1);
    EXPECT_EQ(DemodWriteRegister(0x17, 0x11), FeWriteFailed);
    unit().FailCommand(0x85, 1);
    UCHAR value = 0x42;
    EXPECT_EQ(DemodReadRegister(0x17, &value), FeReadFailed);
    EXPECT_EQ(value, 0x42) << "a failed read leaves the value alone";
}

TEST_F(BridgeRegisterCommandsTest, SetAndClearBitsReadModifyWrite) {
    ASSERT_EQ(DemodWriteRegister(0x17, 0x3C), FeOk);
    // DemodMark records the position in the demodulator's trace, so only the four accesses of the
    // two calls below are compared.
    size_t mark = DemodMark();
    EXPECT_EQ(DemodSetBits(0x17, 0x81), FeOk);
    EXPECT_EQ(DemodClearBits(0x17, 0x0C), FeOk);
    // Worked: 0x3C | 0x81 = 0xBD, then 0xBD & ~0x0C = 0xB1; each call reads the register before
    // writing it back.
    EXPECT_EQ(Compact(DemodAccessesSince(mark)),
              (std::vector<Access>{R(0x17, 0x3C), W(0x17, 0xBD), R(0x17, 0xBD), W(0x17, 0xB1)}));
}

TEST_F(BridgeRegisterCommandsTest, SetBitsWithAFailedReadWritesNothingAndStillSucceeds) {
    size_t mark = DemodMark();
    // With the read lost, DemodSetBits still returns FeOk yet sends no write, so a caller cannot
    // tell the bits were never changed.
    unit().FailCommand(0x85, 1);
    EXPECT_EQ(DemodSetBits(0x17, 0x01), FeOk);
    EXPECT_TRUE(DemodAccessesSince(mark).empty());
    for (const Bytes& command : Commands()) EXPECT_NE(command[0], 0x05) << "no write was sent";

    unit().FailCommand(0x05, 1);
    EXPECT_EQ(DemodClearBits(0x17, 0x01), FeOk) << "a failed write does not stop the caller";
}

TEST_F(BridgeRegisterCommandsTest, TunerWritePrependsTheRegisterToTheData) {
    const UCHAR data[] = {0x53, 0x75};
    // The count byte 4 covers 0xC0, the register 0x0A and both data bytes, which the tuner stores
    // at the consecutive registers 0x0A and 0x0B.
    EXPECT_TRUE(TunerWriteRegisters(0x0A, data, 2));
    std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].data, (Bytes{0x04, 0x04, 0xC0, 0x0A, 0x53, 0x75}));
    EXPECT_EQ(exchanges[1].requested, 4u);
    EXPECT_EQ(unit().Tuner().registers[0x0A], 0x53);
    EXPECT_EQ(unit().Tuner().registers[0x0B], 0x75);
}

TEST_F(BridgeRegisterCommandsTest, RomReadReturnsTheSelectedRow) {
    const UCHAR row = 2;
    // Row 2 is written to tuner register 0x0D first; the 0x10 read with count 1 must then return
    // rom[1].
    ASSERT_TRUE(TunerWriteRegisters(0x0D, &row, 1));
    ClearTrace();
    UCHAR value = 0;
    EXPECT_EQ(TunerReadRomData(&value), 1u);
    EXPECT_EQ(value, unit().Tuner().rom[1]);
    std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].data, (Bytes{0x84, 0x03, 0xC0, 0x10, 0x01}));
    EXPECT_EQ(exchanges[1].requested, 2u);
}

// The readers that take a value from byte 1 of the answer: cut to one byte,
// byte 1 would still hold the command's own byte 1, so the read fails and the
// value stays; two bytes are enough.
TEST_F(BridgeRegisterCommandsTest, ShortAnswersFailTheReadsThatTakeAValue) {
    const UCHAR row = 2;
    ASSERT_TRUE(TunerWriteRegisters(0x0D, &row, 1));
    ASSERT_EQ(DemodWriteRegister(0x17, 0xA5), FeOk);
    const struct {
        const char* name;
        uint32_t answer_bytes;
        bool read;
        std::function<bool(UCHAR*)> run;
    } cases[] = {
        {"demodulator register, one byte", 1, false,
         [](UCHAR* value) { return DemodReadRegister(0x17, value) == FeOk; }},
        {"demodulator register, two bytes", 2, true,
         [](UCHAR* value) { return DemodReadRegister(0x17, value) == FeOk; }},
        {"tuner ROM, one byte", 1, false,
         [](UCHAR* value) { return TunerReadRomData(value) == 1; }},
        {"tuner ROM, two bytes", 2, true,
         [](UCHAR* value) { return TunerReadRomData(value) == 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTrace();
        // Transfer 2 is the reply to the single command each case sends, cut to answer_bytes.
        host().usb().ShortenNthTransfer(2, c.answer_bytes);
        UCHAR value = 0x42;
        EXPECT_EQ(c.run(&value), c.read);
        std::vector<Exchange> exchanges = Exchanges();
        ASSERT_EQ(exchanges.size(), 2u);
        EXPECT_EQ(exchanges[1].data.size(), c.answer_bytes);
        if (c.read) {
            // The value is byte 1 of whatever arrived, so a two-byte reply already satisfies both
            // readers.
            EXPECT_EQ(value, exchanges[1].data[1]);
        } else {
            EXPECT_EQ(value, 0x42) << "a failed read leaves the value alone";
        }
    }
}

TEST_F(BridgeRegisterCommandsTest, I2cWriteLargerThanTheCommandBufferIsRefused) {
    // 62 bytes is refused: with 61 the packet is exactly 64 bytes (two header bytes, the address,
    // 61 data bytes), so one more would not fit.
    std::vector<UCHAR> data(62, 0x00);
    EXPECT_FALSE(BridgeI2cWrite(0xC0, data.data(), 62));
    EXPECT_EQ(TraceSize(), 0u);
    EXPECT_TRUE(BridgeI2cWrite(0xC0, data.data(), 61));
    std::vector<Bytes> commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].size(), 64u);
    // The count 62 is the address byte 0xC0 plus the 61 data bytes.
    EXPECT_EQ(commands[0][1], 62);
}

// Every operation that uses the channel, with what it reports when there is none.
struct NoChannelCase {
    const char* name;
    std::function<bool()> fails;
};

// Each lambda returns true when the call reports what it reports with no channel: the demodulator
// write and read paths fail, DemodSetBits and DemodClearBits still return FeOk as with the failed
// transfers above, and the tuner calls return 0.
std::vector<NoChannelCase> NoChannelCases() {
    return {
        {"DemodWriteRegister", [] { return DemodWriteRegister(0x17, 1) == FeWriteFailed; }},
        {"DemodReadRegister",
         [] {
             UCHAR value = 0x42;
             // The read must also leave the caller's value untouched when no transfer happened.
             return DemodReadRegister(0x17, &value) == FeReadFailed && value == 0x42;
         }},
        {"DemodSetBits", [] { return DemodSetBits(0x17, 1) == FeOk; }},
        {"DemodClearBits", [] { return DemodClearBits(0x17, 1) == FeOk; }},
        {"DemodSoftReset", [] { return DemodSoftReset() == FeReadFailed; }},
        {"DemodInit", [] { return DemodInit() == FeWriteFailed; }},
        {"DemodApplyParams",
         [] {
             DemodParams params;
             DemodParamsClear(&params);
             params.CarrierWord = 0x01020304;
             return DemodApplyParams(&params) == FeWriteFailed;
         }},
        {"BridgeReadAck", [] { return !BridgeReadAck(); }},
        {"BridgeI2cWrite",
         [] {
             const UCHAR data[] = {0x00};
             return !BridgeI2cWrite(0xC0, data, 1);
         }},
        {"TunerReadRomData",
         [] {
             UCHAR value = 0;
             return TunerReadRomData(&value) == 0;
         }},
        {"TunerInit", [] { return TunerInit() == 0; }},
        {"BridgeSetPidFilter",
         [] {
             const USHORT pids[] = {0x1FFF};
             return !BridgeSetPidFilter(pids, 1, 2);
         }},
    };
}

TEST_F(BridgeRegisterCommandsTest, WithoutCurrentDeviceNothingIsSent) {
    // With no current device, each case must give up before any transfer, which TraceSize of 0
    // confirms for all of them together.
    g_FrontEnd.CurrentDevice = nullptr;
    for (const NoChannelCase& c : NoChannelCases()) EXPECT_TRUE(c.fails()) << c.name;
    EXPECT_EQ(TraceSize(), 0u);
}

TEST_F(BridgeRegisterCommandsTest, DeviceWithoutBridgeSendsNothing) {
    // A zero-initialised context gives a device that exists but has no bridge, a second route to
    // having no channel besides a null device.
    DeviceContext context{};
    KSDEVICE bridgeless{};
    bridgeless.Context = &context;
    g_FrontEnd.CurrentDevice = &bridgeless;
    for (const NoChannelCase& c : NoChannelCases()) EXPECT_TRUE(c.fails()) << c.name;
    EXPECT_EQ(TraceSize(), 0u);
    // context and bridgeless are locals, so the global is pointed back at the real device before
    // they go out of scope; the checks above are EXPECTs, so this line is always reached.
    g_FrontEnd.CurrentDevice = ks_device();
}

}  // namespace
}  // namespace frontend_test
