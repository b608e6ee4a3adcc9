// The vendor application's direct ways to the bridge, seen on the wire and
// in the receiver: the PID filter, the I2C pass-through, raw commands and the
// message channel. Counts and lengths that do not fit their buffers are
// refused with nothing sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/frontend/front_end.h"
#include "tests/e2e/vendor_control/vendor_fixture.h"

namespace e2e {
namespace {

constexpr uint8_t kTunerAddress = 0xC0;

// Each test starts from a ROM unit with the vendor filter open. The trace is then cleared, so
// Commands() and Exchanges() see only the traffic the test itself causes.
class VendorBridgeTest : public VendorFixture {
  protected:
    void SetUp() override {
        PlugRomUnit();
        OpenVendorFilter();
        host().usb().ClearTrace();
    }

    // Exchanges on the command and response endpoints, in completion order.
    std::vector<host::usb::TraceEntry> Exchanges() {
        // Only data transfers on the command and response endpoints are kept, so a bridge exchange
        // reads as the packet sent and then the response read for it.
        std::vector<host::usb::TraceEntry> out;
        for (const host::usb::TraceEntry& entry : host().usb().Trace())
            if (entry.is_data() &&
                (entry.endpoint == kCommandEndpoint || entry.endpoint == kResponseEndpoint))
                out.push_back(entry);
        return out;
    }

    // Builds the request layout: the length word (40 by default) at offset 0, the mode at 4, the
    // count byte at 8, and each PID little-endian from offset 10. For example, 0x1ABC as the
    // second PID gives byte 12 = 0xBC and byte 13 = 0x1A. The count is written apart from
    // pids.size(), so a test can claim more or fewer PIDs than it supplies.
    static Bytes PidRequest(uint32_t mode, uint8_t count, std::vector<uint16_t> pids,
                            uint32_t word0 = 40) {
        Bytes data = VendorBuffer(VendorIdPidFilter, word0);
        PutWord(data, 4, mode);
        data[8] = count;
        for (size_t i = 0; i < pids.size(); ++i) {
            data[10 + 2 * i] = static_cast<uint8_t>(pids[i]);
            data[11 + 2 * i] = static_cast<uint8_t>(pids[i] >> 8);
        }
        return data;
    }

    // Builds the request layout: the length word (272 by default) at 0, the operation at 4 (1
    // writes, 0 reads in these tests), the chip address at 8, the register at 12, the byte count
    // at 16, and the payload from 20.
    static Bytes I2cRequest(uint32_t operation, uint32_t reg, uint32_t count, Bytes payload = {},
                            uint32_t word0 = 272) {
        Bytes data = VendorBuffer(VendorIdI2c, word0);
        PutWord(data, 4, operation);
        PutWord(data, 8, kTunerAddress);
        PutWord(data, 12, reg);
        PutWord(data, 16, count);
        std::copy(payload.begin(), payload.end(), data.begin() + 20);
        return data;
    }
    // The stored result comes back as word 0 = 272 followed by 272 bytes, and only those 272 bytes
    // are returned. They mirror the request from its offset 4: the operation at 0, the address at
    // 4, the register at 8, the count at 12 and the data from 16.
    Bytes I2cResult() {
        Bytes data(kVendorBufferBytes, 0);
        host::ks::IoResult result = Get(VendorIdI2c, &data);
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(result.bytes, 276u);
        EXPECT_EQ(Word(data, 0), 272u);
        return Bytes(data.begin() + 4, data.begin() + 276);
    }

    // Word 0 carries the length the driver is told to send. It is independent of command.size(),
    // so the oversize cases need no oversize payload.
    static Bytes RawRequest(uint32_t length, Bytes command) {
        Bytes data = VendorBuffer(VendorIdRawCommand, length);
        std::copy(command.begin(), command.end(), data.begin() + 4);
        return data;
    }

    // Word 0 is the selector, the length is at 4 and the text starts at 8. The id only chooses the
    // buffer size.
    static Bytes MessageRequest(ULONG id, uint32_t selector, uint32_t length,
                                const std::string& text = "") {
        Bytes data = VendorBuffer(id, selector);
        PutWord(data, 4, length);
        std::copy(text.begin(), text.end(), data.begin() + 8);
        return data;
    }
};

// Mode 0 with two PIDs yields exactly two commands: the filter command carrying both PIDs, then
// {0x06, 0x00}. After them the stream is running again.
TEST_F(VendorBridgeTest, PidFilterIsProgrammedBetweenAStopAndARestart) {
    ASSERT_EQ(Set(VendorIdPidFilter, PidRequest(0, 2, {0x0100, 0x1ABC})), STATUS_SUCCESS);
    EXPECT_EQ(Commands(), (std::vector<Bytes>{{0x03, 0x0A, 0x00, 0x00, 0x01, 0x01, 0x02, 0xBC, 0x03,
                                               0x1A, 0x20, 0x82},
                                              {0x06, 0x00}}));
    // The receiver's own table is checked as well as the wire bytes, so a command the unit
    // misreads would still fail here.
    receiver::PidFilterView filter = unit().ActivePidFilter();
    EXPECT_FALSE(filter.pass_all);
    EXPECT_EQ(filter.pids, (std::vector<uint16_t>{0x0100, 0x1ABC}));
    EXPECT_EQ(bridge()->Streaming, 1u);
}

// The vendor application's full list: all sixteen reach the bridge's table,
// each as it was sent, and the seventeenth slot of the payload is left out.
TEST_F(VendorBridgeTest, PidFilterTakesAFullListOfSixteen) {
    std::vector<uint16_t> pids;
    // Seventeen distinct PIDs are built, from 0x0100 up to 0x0100 + 0x0111 * 16 = 0x1210. Only the
    // count of 16 decides how many are read, so the seventeenth at offsets 42 and 43 must be
    // ignored.
    for (uint16_t i = 0; i < 17; ++i) pids.push_back(static_cast<uint16_t>(0x0100 + 0x0111 * i));
    ASSERT_EQ(Set(VendorIdPidFilter, PidRequest(0, 16, pids)), STATUS_SUCCESS);
    receiver::PidFilterView filter = unit().ActivePidFilter();
    EXPECT_FALSE(filter.pass_all);
    EXPECT_EQ(filter.pids, std::vector<uint16_t>(pids.begin(), pids.begin() + 16));
    EXPECT_EQ(bridge()->Streaming, 1u);
}

TEST_F(VendorBridgeTest, PidFilterCountsOutsideTheTableProgramPassAllOrNothing) {
    // A count of 0 makes the filter pass everything and sends the pass-all command, the same one a
    // tune reopen sends.
    ASSERT_EQ(Set(VendorIdPidFilter, PidRequest(0, 0, {})), STATUS_SUCCESS);
    EXPECT_TRUE(unit().ActivePidFilter().pass_all);
    EXPECT_EQ(Commands().front(), (Bytes{0x03, 0x06, 0x00, 0xFF, 0x01, 0x1F, 0x20, 0x81}));

    host().usb().ClearTrace();
    std::vector<uint16_t> seventeen(17, 0x0100);
    // A count of 17 exceeds the table and sends no filter command. Set still succeeds, and the
    // stream comes back afterwards.
    ASSERT_EQ(Set(VendorIdPidFilter, PidRequest(0, 17, seventeen)), STATUS_SUCCESS);
    EXPECT_TRUE(Commands().empty()) << "a list longer than the table is not programmed";
    EXPECT_EQ(bridge()->Streaming, 1u) << "but the stream is restarted";

    host().usb().ClearTrace();
    // A length word of 36 instead of 40 is refused before anything goes out, so the pass-all
    // filter from the first step stays active.
    EXPECT_EQ(Set(VendorIdPidFilter, PidRequest(0, 2, {1, 2}, 36)), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(Commands().empty());
    EXPECT_TRUE(unit().ActivePidFilter().pass_all);
}

TEST_F(VendorBridgeTest, I2cWriteSendsAFullPacketAndLeavesTheResultAlone) {
    // Operation 1 writes two bytes starting at register 3.
    ASSERT_EQ(Set(VendorIdI2c, I2cRequest(1, 0x03, 2, {0x11, 0x22})), STATUS_SUCCESS);
    std::vector<host::usb::TraceEntry> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    // Set returns at least 20 ms after the response read completed.
    EXPECT_GE(Now() - exchanges[1].time_ns, host::Milliseconds(20)) << "the chip's pause";
    // The command goes out as a full 64-byte packet, zero-padded after its six meaningful bytes.
    // Byte 1 is the count plus 2 (address and register), so 2 + 2 = 4.
    Bytes packet(64, 0);
    const uint8_t head[] = {0x04, 0x04, kTunerAddress, 0x03, 0x11, 0x22};
    std::copy(std::begin(head), std::end(head), packet.begin());
    EXPECT_EQ(exchanges[0].data, packet);
    EXPECT_EQ(exchanges[1].requested, 4u);
    // The two bytes land in consecutive registers, 3 and 4.
    EXPECT_EQ(unit().Tuner().registers[3], 0x11);
    EXPECT_EQ(unit().Tuner().registers[4], 0x22);
    EXPECT_EQ(I2cResult(), Bytes(272, 0)) << "a write is not a result";
}

TEST_F(VendorBridgeTest, I2cReadIsKeptAsTheResult) {
    // Register 5 first gets known bytes, so the read that follows has something to return.
    ASSERT_EQ(Set(VendorIdI2c, I2cRequest(1, 0x05, 3, {0xA1, 0xB2, 0xC3})), STATUS_SUCCESS);
    host().usb().ClearTrace();
    // The read's payload is filled with 0xEE, so the result shows which payload bytes the read
    // replaced.
    ASSERT_EQ(Set(VendorIdI2c, I2cRequest(0, 0x05, 3, Bytes(256, 0xEE))), STATUS_SUCCESS);
    std::vector<host::usb::TraceEntry> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].data.size(), 64u);
    // A read packet carries the count in byte 4. Its response read asks for the count plus 1, so 3
    // + 1 = 4.
    EXPECT_EQ(Bytes(exchanges[0].data.begin(), exchanges[0].data.begin() + 5),
              (Bytes{0x84, 0x03, kTunerAddress, 0x05, 0x03}));
    EXPECT_EQ(exchanges[1].requested, 4u);

    // The expected result is the request from offset 4, with the three read bytes written over the
    // start of its 0xEE payload.
    Bytes expected(272, 0xEE);
    PutWord(expected, 0, 0);
    PutWord(expected, 4, kTunerAddress);
    PutWord(expected, 8, 0x05);
    PutWord(expected, 12, 3);
    expected[16] = 0xA1;
    expected[17] = 0xB2;
    expected[18] = 0xC3;
    EXPECT_EQ(I2cResult(), expected);
}

TEST_F(VendorBridgeTest, I2cReadTakesOnlyTheBytesThatArrived) {
    // A raw read of two bytes whose answer is never collected: it is still
    // waiting when the pass-through reads eight, and answers in its place.
    host().usb().FailNthTransfer(2, host::usb::TransferStatus::NotResponding);
    ASSERT_EQ(Set(VendorIdRawCommand, RawRequest(5, {0x84, 0x03, kTunerAddress, 0x00, 0x02})),
              STATUS_SUCCESS);
    host().usb().ClearTrace();
    // An eight-byte read from register 7 asks for 8 + 1 = 9 bytes but receives the stale 3-byte
    // answer.
    ASSERT_EQ(Set(VendorIdI2c, I2cRequest(0, 0x07, 8, Bytes(256, 0xEE))), STATUS_SUCCESS);
    std::vector<host::usb::TraceEntry> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[1].requested, 9u);
    ASSERT_EQ(exchanges[1].data.size(), 3u);

    Bytes data(I2cResult());
    // Only the bytes after the first byte of the response are copied, here the two at [1] and [2].
    // The rest of the payload keeps its 0xEE.
    Bytes expected(256, 0xEE);
    expected[0] = exchanges[1].data[1];
    expected[1] = exchanges[1].data[2];
    EXPECT_EQ(Bytes(data.begin() + 16, data.end()), expected);
}

TEST_F(VendorBridgeTest, I2cCountsThePacketCannotCarryAreRefusedUnsent) {
    // Write counts up to 60 fit in the 64-byte packet (4 header bytes + 60 = 64), and byte 1 then
    // reads 62. Read counts up to 63 are accepted, which means a response request of 64. Every
    // refused case, including a bad length word of 271, must leave the trace empty.
    const struct {
        const char* name;
        uint32_t operation, count, word0;
        NTSTATUS status;
        uint32_t wire_count;  // byte 1 of the packet, or the read's count
    } cases[] = {
        {"write of 60", 1, 60, 272, STATUS_SUCCESS, 62},
        {"write of 61", 1, 61, 272, STATUS_UNSUCCESSFUL, 0},
        {"write of 200", 1, 200, 272, STATUS_UNSUCCESSFUL, 0},
        {"read of 63", 0, 63, 272, STATUS_SUCCESS, 63},
        {"read of 64", 0, 64, 272, STATUS_UNSUCCESSFUL, 0},
        {"read of 2^32 - 1", 7, 0xFFFFFFFF, 272, STATUS_UNSUCCESSFUL, 0},
        {"wrong length word", 0, 1, 271, STATUS_UNSUCCESSFUL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host().usb().ClearTrace();
        EXPECT_EQ(Set(VendorIdI2c, I2cRequest(c.operation, 0, c.count, {}, c.word0)), c.status);
        std::vector<Bytes> commands = Commands();
        if (!NT_SUCCESS(c.status)) {
            EXPECT_TRUE(commands.empty());
            continue;
        }
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].size(), 64u);
        // For a write the count on the wire is byte 1; for a read it is byte 4.
        EXPECT_EQ(commands[0][c.operation == 1 ? 1 : 4], c.wire_count);
    }
}

TEST_F(VendorBridgeTest, RawCommandsGoOutAsTheyAreAndOversizeOnesNever) {
    // The two bytes go out unchanged, and a 5-byte response read follows them.
    ASSERT_EQ(Set(VendorIdRawCommand, RawRequest(2, {0x09, 0x00})), STATUS_SUCCESS);
    std::vector<host::usb::TraceEntry> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_EQ(exchanges[0].data, (Bytes{0x09, 0x00}));
    EXPECT_EQ(exchanges[1].requested, 5u) << "acknowledged";

    host().usb().ClearTrace();
    // At 512 bytes, the largest accepted length, the whole command goes out.
    Bytes longest(512, 0);
    longest[0] = 0x09;
    EXPECT_EQ(Set(VendorIdRawCommand, RawRequest(512, longest)), STATUS_SUCCESS);
    ASSERT_EQ(Commands().size(), 1u);
    EXPECT_EQ(Commands()[0].size(), 512u);

    // Lengths of 0, 513 and 0x10000 are refused, and so is nothing sent for them. Code 0xFF with
    // length 2 reports success yet also sends nothing.
    const struct {
        uint32_t length;
        uint8_t code;
        NTSTATUS status;
    } unsent[] = {
        {0, 0x09, STATUS_UNSUCCESSFUL},
        {513, 0x09, STATUS_UNSUCCESSFUL},
        {0x10000, 0x09, STATUS_UNSUCCESSFUL},
        {2, 0xFF, STATUS_SUCCESS},
    };
    for (const auto& c : unsent) {
        SCOPED_TRACE(c.length);
        host().usb().ClearTrace();
        EXPECT_EQ(Set(VendorIdRawCommand, RawRequest(c.length, {c.code, 0x00})), c.status);
        EXPECT_TRUE(Exchanges().empty());
    }
}

TEST_F(VendorBridgeTest, MessagesGoToThePeerAndItsAnswerComesBack) {
    // Fifteen letters, so a reversed answer differs from the text at every position but the middle
    // one.
    const std::string text = "ABCDEFGHIJKLMNO";
    for (ULONG id : {VendorIdMessage, VendorIdMessageAlternate}) {
        SCOPED_TRACE(id);
        // Selector 1 with length 15 hands exactly those 15 bytes to the unit's message peer.
        ASSERT_EQ(Set(id, MessageRequest(id, 1, 15, text)), STATUS_SUCCESS);
        ASSERT_FALSE(unit().MessageChannel().received.empty());
        EXPECT_EQ(unit().MessageChannel().received.back(), Bytes(text.begin(), text.end()));

        Bytes answer(kVendorMessageBufferBytes, 0xEE);
        host::ks::IoResult result = Get(id, &answer);
        ASSERT_EQ(result.status, STATUS_SUCCESS);
        // The reply is 8 header bytes plus 15 bytes of text. In it, word 0 repeats the selector,
        // word 4 holds the length, and the peer's answer is the text reversed.
        EXPECT_EQ(result.bytes, 8u + 15u);
        EXPECT_EQ(Word(answer, 0), 1u);
        EXPECT_EQ(Word(answer, 4), 15u);
        EXPECT_EQ(std::string(answer.begin() + 8, answer.begin() + 23),
                  std::string(text.rbegin(), text.rend()));
    }
}

// Whatever the receive did not write is the caller's own memory: on the
// platform, kernel memory. Only what it wrote is reported.
TEST_F(VendorBridgeTest, AMessageReceiveReportsOnlyTheBytesItWrote) {
    // A not-started device reports 0 bytes, and a failed first poll reports only word 0, 4 bytes.
    // An empty message reports both words, 8 bytes. In each case the length word is preset to 15
    // and the rest to 0xEE, so a reply that used them would show up.
    const struct {
        const char* name;
        bool started;
        bool poll_fails;
        uint64_t bytes;
    } cases[] = {
        {"the device is not started", false, false, 0},
        {"the first poll cannot be sent", true, true, 4},
        {"an empty message arrives", true, false, 8},
    };
    // A message of length 0 is sent first, so the receives below have a sent message behind them.
    ASSERT_EQ(Set(VendorIdMessage, MessageRequest(VendorIdMessage, 1, 0)), STATUS_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        context()->Started = c.started ? 1 : 0;
        if (c.poll_fails) host().usb().FailNthTransfer(1, host::usb::TransferStatus::NotResponding);
        Bytes answer(kVendorMessageBufferBytes, 0xEE);
        PutWord(answer, 4, 15);
        host::ks::IoResult result = Get(VendorIdMessage, &answer);
        // Started and the fault list are restored straight after each receive, before any
        // assertion that could end the loop.
        context()->Started = 1;
        host().usb().ClearFaults();
        ASSERT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(result.bytes, c.bytes);
    }
}

TEST_F(VendorBridgeTest, MessageLengthsBeyondTheBufferAreRefusedUnsentExceptByTheReset) {
    // With selector 1, lengths up to 1024 are sent and 1025 or more are refused unsent. Selector 0
    // is sent whatever its length, even 5000. Selector 0x90 succeeds without sending anything.
    const struct {
        uint32_t selector, length;
        NTSTATUS status;
        bool sent;
    } cases[] = {
        {1, 1024, STATUS_SUCCESS, true},       {1, 1025, STATUS_UNSUCCESSFUL, false},
        {1, 5000, STATUS_UNSUCCESSFUL, false}, {0, 5000, STATUS_SUCCESS, true},
        {0, 0, STATUS_SUCCESS, true},          {0x90, 0, STATUS_SUCCESS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.selector << " " << c.length);
        host().usb().ClearTrace();
        EXPECT_EQ(Set(VendorIdMessage, MessageRequest(VendorIdMessage, c.selector, c.length)),
                  c.status);
        EXPECT_EQ(!Commands().empty(), c.sent);
    }
}

// Both ids, with Get and with Set, succeed, report 0 bytes, leave the 0x3C pattern as it was and
// cause no bridge exchange.
TEST_F(VendorBridgeTest, SerialisationPointsTouchNeitherBufferNorBridge) {
    for (ULONG id : {VendorIdSerialise, VendorIdSerialiseAlternate}) {
        for (ULONG flags : {KSPROPERTY_TYPE_GET, KSPROPERTY_TYPE_SET}) {
            Bytes data(kVendorLargeBufferBytes, 0x3C);
            host::ks::IoResult result = Vendor(filter_, id, flags, &data);
            EXPECT_EQ(result.status, STATUS_SUCCESS);
            EXPECT_EQ(result.bytes, 0u);
            EXPECT_EQ(data, Bytes(kVendorLargeBufferBytes, 0x3C));
        }
    }
    EXPECT_TRUE(Exchanges().empty());
}

}  // namespace
}  // namespace e2e
