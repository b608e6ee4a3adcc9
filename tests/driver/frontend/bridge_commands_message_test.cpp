// The framed message channel: how messages are cut into frames, how incoming
// messages are polled for and read in pieces, and where an exchange that fails
// ends them. The peer behind the bridge answers each message with its data
// bytes reversed.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/frontend/bridge_commands.h"
#include "host/usb/usb_device_model.h"
#include "tests/driver/frontend/frontend_stack.h"

namespace frontend_test {
namespace {

using host::Milliseconds;

Bytes Pattern(size_t length) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(0x30 + i);
    return data;
}

class BridgeMessageTest : public FrontEndStackTest {
  protected:
    void SetUp() override {
        Plug();
        ClearTrace();
    }

    void Send(ULONG selector, const Bytes& data) {
        message_ = {};
        message_.Selector = selector;
        message_.Length = static_cast<ULONG>(data.size());
        std::copy(data.begin(), data.end(), message_.Data);
        MessageSend(&message_);
    }

    // Receives into a buffer whose length field starts as `preset`.
    VendorMessage& Receive(ULONG preset = 0xDEAD) {
        message_ = {};
        message_.Length = preset;
        MessageReceive(&message_);
        return message_;
    }

    VendorMessage message_{};
};

// The significant bytes of a frame: code, count, then what the count covers
// (the rest of the 12 bytes carries no meaning).
Bytes Significant(const Bytes& frame) {
    EXPECT_EQ(frame.size(), 12u);
    size_t length = std::min<size_t>(frame.size(), 2 + frame[1]);
    return Bytes(frame.begin(), frame.begin() + length);
}

Bytes Frame(std::initializer_list<uint8_t> head, const Bytes& data, size_t from, size_t count) {
    Bytes frame(head);
    frame.insert(frame.end(), data.begin() + from, data.begin() + from + count);
    return frame;
}

TEST_F(BridgeMessageTest, MessagesAreCutIntoFrames) {
    struct Case {
        size_t length;
        std::vector<Bytes> (*frames)(const Bytes&);
    };
    const Case cases[] = {
        {7,
         [](const Bytes& d) {
             return std::vector<Bytes>{Frame({0xF4, 10, 0x50, 8, 0x02}, d, 0, 7)};
         }},
        {8,
         [](const Bytes& d) {
             return std::vector<Bytes>{Frame({0xF1, 10, 0x50, 9, 0x02}, d, 0, 7),
                                       Frame({0xF3, 1}, d, 7, 1)};
         }},
        {15,
         [](const Bytes& d) {
             return std::vector<Bytes>{Frame({0xF1, 10, 0x50, 16, 0x02}, d, 0, 7),
                                       Frame({0xF2, 8}, d, 7, 8), Bytes{0xF3, 0}};
         }},
        {0,
         [](const Bytes&) {
             return std::vector<Bytes>{Bytes{0xF4, 3, 0x50, 1, 0x02}};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "length " << c.length);
        ClearTrace();
        Bytes data = Pattern(c.length);
        Send(0x21, data);
        std::vector<Exchange> exchanges = Exchanges();
        std::vector<Bytes> frames;
        for (size_t i = 0; i < exchanges.size(); ++i) {
            if (i % 2 == 0) {
                EXPECT_TRUE(exchanges[i].out);
                frames.push_back(Significant(exchanges[i].data));
            } else {
                EXPECT_FALSE(exchanges[i].out);
                EXPECT_EQ(exchanges[i].requested, 64u);
            }
        }
        EXPECT_EQ(frames, c.frames(data));
        EXPECT_EQ(unit().MessageChannel().received.back(), data);
    }
}

TEST_F(BridgeMessageTest, LongMessageRoundTripWithPausesEveryFifthFrame) {
    Bytes data = Pattern(60);  // first frame, six continuations, a final frame of 5
    Send(0x21, data);
    std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 16u);
    // Frame k of the continuation run is exchange pair 1 + k; the pause follows the fifth.
    for (size_t pair = 2; pair < 8; ++pair) {
        uint64_t gap = exchanges[2 * pair].time_ns - exchanges[2 * pair - 1].time_ns;
        if (pair == 6)
            EXPECT_GE(gap, Milliseconds(20)) << "pause after the fifth frame";
        else
            EXPECT_LT(gap, Milliseconds(20)) << "no pause before frame pair " << pair;
    }
    ASSERT_EQ(unit().MessageChannel().received.size(), 1u);
    EXPECT_EQ(unit().MessageChannel().received[0], data);

    VendorMessage& answer = Receive();
    EXPECT_EQ(answer.Selector, 0x21u);
    ASSERT_EQ(answer.Length, 60u);
    EXPECT_EQ(Bytes(answer.Data, answer.Data + 60), Bytes(data.rbegin(), data.rend()));
}

TEST_F(BridgeMessageTest, ReceivedMessagesRoundTripUpToTheLargestLengthByte) {
    for (size_t length : {0u, 1u, 5u, 12u, 33u, 253u}) {
        SCOPED_TRACE(::testing::Message() << "length " << length);
        Bytes data = Pattern(length);
        Send(0x33, data);
        ClearTrace();
        VendorMessage& answer = Receive();
        ASSERT_EQ(answer.Length, length);
        EXPECT_EQ(Bytes(answer.Data, answer.Data + length), Bytes(data.rbegin(), data.rend()));
        // One poll, then N / 7 + 1 pieces of 7 bytes, the last N mod 7.
        size_t n = length + 2;
        std::vector<Bytes> commands = Commands();
        ASSERT_EQ(commands.size(), 1 + n / 7 + 1);
        EXPECT_EQ(Bytes(commands[0].begin(), commands[0].begin() + 4),
                  (Bytes{0xE5, 0x02, 0x51, 0x01}));
        for (size_t piece = 1; piece < commands.size(); ++piece)
            EXPECT_EQ(commands[piece][3], piece + 1 < commands.size() ? 7 : n % 7);
    }
}

TEST_F(BridgeMessageTest, ReceiveWaitsThenPollsEightTimesForNothing) {
    Send(0x21, Pattern(3));
    ASSERT_EQ(Receive().Length, 3u);  // the peer's only response is gone now
    ClearTrace();
    uint64_t start = host().scheduler().Now();
    EXPECT_EQ(Receive().Length, 0u);
    std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 16u);
    EXPECT_GE(exchanges[0].time_ns - start, Milliseconds(300));
    for (size_t poll = 1; poll < 8; ++poll)
        EXPECT_GE(exchanges[2 * poll].time_ns - exchanges[2 * poll - 1].time_ns, Milliseconds(10));
}

TEST_F(BridgeMessageTest, ResetSelectorSendsTheResetFrameAndReceivesNothing) {
    Send(0, Pattern(5));
    std::vector<Bytes> commands = Commands();
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(Significant(commands[0]), (Bytes{0xF4, 0x03, 0x50, 0x01, 0x03}));
    ClearTrace();
    VendorMessage& answer = Receive();
    EXPECT_EQ(answer.Selector, 0u);
    EXPECT_EQ(answer.Length, 0u);
    EXPECT_EQ(TraceSize(), 0u);
}

TEST_F(BridgeMessageTest, IgnoredSelectorAndOversizedMessagesSendNothing) {
    Send(0x21, Pattern(2));
    ClearTrace();
    Send(0x90, Pattern(2));
    message_.Selector = 0x44;
    message_.Length = 1025;
    MessageSend(&message_);
    EXPECT_EQ(TraceSize(), 0u);
    EXPECT_EQ(Receive().Selector, 0x21u) << "neither recorded its selector";
}

TEST_F(BridgeMessageTest, FailedExchangesEndTheMessageEarly) {
    // The first frame's response is lost: nothing more goes out.
    host().usb().FailNthTransfer(2, host::usb::TransferStatus::NotResponding);
    Send(0x21, Pattern(30));
    EXPECT_EQ(Commands().size(), 1u);

    // A poll that cannot be sent leaves the length as it was.
    host().usb().FailNthTransfer(1, host::usb::TransferStatus::NotResponding);
    EXPECT_EQ(Receive(0x1234).Length, 0x1234u);
}

// A poll answered with one byte has no length in it: it counts as empty and
// the next poll finds the message. A piece answered short is lost like one
// not answered at all.
TEST_F(BridgeMessageTest, ShortAnswersAreNeitherLengthsNorPieces) {
    Bytes data = Pattern(20);  // N = 22: pieces of 7, 7, 7 and 1
    Send(0x21, data);
    ClearTrace();
    host().usb().ShortenNthTransfer(2, 1);  // the first poll's answer
    VendorMessage& answer = Receive();
    ASSERT_EQ(answer.Length, 20u);
    EXPECT_EQ(Bytes(answer.Data, answer.Data + 20), Bytes(data.rbegin(), data.rend()));
    EXPECT_EQ(Commands().size(), 2u + 4u) << "two polls, four pieces";

    Send(0x21, data);
    ClearTrace();
    host().usb().ShortenNthTransfer(4, 7);  // the first piece's answer lacks its last byte
    EXPECT_EQ(Receive().Length, 0u);
    EXPECT_EQ(Commands().size(), 2u) << "no piece after the short one";
}

// A length byte of 1 is shorter than the message header: no message, nothing
// copied, no piece asked for.
TEST_F(BridgeMessageTest, LengthByteOfOneReportsNoMessage) {
    Send(0x21, Pattern(2));
    ASSERT_EQ(Receive().Length, 2u);
    unit().InjectMessageResponse({0x51});
    ClearTrace();
    message_ = {};
    message_.Length = 0xDEAD;
    std::fill(std::begin(message_.Data), std::end(message_.Data), 0xEE);
    MessageReceive(&message_);
    EXPECT_EQ(message_.Length, 0u);
    EXPECT_EQ(message_.Data[0], 0xEE);
    EXPECT_EQ(Commands().size(), 1u) << "the poll only";
}

// Six pieces (N = 37): the 20 ms pause follows the fifth only.
TEST_F(BridgeMessageTest, ReceivePausesAfterEveryFifthPiece) {
    Send(0x21, Pattern(35));
    ClearTrace();
    ASSERT_EQ(Receive().Length, 35u);
    std::vector<Exchange> exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 2u * (1 + 6));
    for (size_t piece = 1; piece < 6; ++piece) {
        // Between the answer to piece `piece` and the request of the next one.
        uint64_t gap = exchanges[2 * (piece + 1)].time_ns - exchanges[2 * piece + 1].time_ns;
        if (piece == 5)
            EXPECT_GE(gap, Milliseconds(20)) << "pause after the fifth piece";
        else
            EXPECT_LT(gap, Milliseconds(20)) << "no pause after piece " << piece;
    }
}

TEST_F(BridgeMessageTest, LostPieceReportsNoMessage) {
    Send(0x21, Pattern(20));
    ClearTrace();
    // Poll out, poll in, first piece out, first piece in: that one is lost.
    host().usb().FailNthTransfer(4, host::usb::TransferStatus::NotResponding);
    VendorMessage& answer = Receive();
    EXPECT_EQ(answer.Length, 0u);
    EXPECT_EQ(Commands().size(), 2u) << "no piece after the lost one";
}

}  // namespace
}  // namespace frontend_test
