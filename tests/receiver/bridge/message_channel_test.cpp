// The message channel: frames to the peer at 0x50, its answer read back from 0x51.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/receiver/bench.h"

namespace receiver_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Every channel frame is 12 bytes: shorter ones are padded with zeros.
Bytes Frame(std::initializer_list<uint8_t> head, const uint8_t* data, size_t count) {
    Bytes frame(head);
    frame.insert(frame.end(), data, data + count);
    frame.resize(12, 0);
    return frame;
}

// The frames a driver sends for a message of L bytes.
std::vector<Bytes> MessageFrames(const Bytes& data) {
    const size_t length = data.size();
    const uint8_t length_byte = static_cast<uint8_t>(length + 1);
    // Up to 7 bytes fit one 0xF4 frame whose count, L + 3, covers the address, length byte and
    // 0x02 ahead of the data. Longer messages open with 0xF1 carrying 7 bytes, continue in 0xF2
    // frames of 8, and always close with 0xF3 holding the rest, even 0: 15 bytes go as 7, 8 and an
    // empty 0xF3.
    if (length <= 7) {
        return {Frame({0xF4, static_cast<uint8_t>(length + 3), 0x50, length_byte, 0x02},
                      data.data(), length)};
    }
    std::vector<Bytes> frames = {Frame({0xF1, 10, 0x50, length_byte, 0x02}, data.data(), 7)};
    size_t offset = 7;
    for (size_t i = 0; i < (length - 7) / 8; ++i, offset += 8) {
        frames.push_back(Frame({0xF2, 8}, data.data() + offset, 8));
    }
    const size_t rest = (length - 7) % 8;
    frames.push_back(Frame({0xF3, static_cast<uint8_t>(rest)}, data.data() + offset, rest));
    return frames;
}

// Bytes 0x30, 0x31 and on, wrapping past 0xFF, so reversed order is visible.
Bytes Pattern(size_t length) {
    Bytes data(length);
    for (size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(0x30 + i);
    return data;
}

// Byte 1 of the 64-byte answer is the length of the waiting response, 0 when none waits; 0xFF
// stands for a failed exchange.
uint8_t Poll(Bench& bench) {
    auto answer = bench.Exchange({0xE5, 0x02, 0x51, 0x01}, 64);
    EXPECT_TRUE(answer && answer->size() == 64);
    return answer && answer->size() == 64 ? (*answer)[1] : 0xFF;
}

// Reads a response of N bytes as the driver does: pieces of 7, the last N mod 7.
Bytes ReadResponse(Bench& bench, uint8_t total) {
    // Always total / 7 + 1 reads, the last for total % 7 bytes even when that is 0: 17 reads as 7,
    // 7, 3 and 14 as 7, 7, 0. Data starts at byte 1 of each answer.
    Bytes collected;
    for (size_t piece = 0; piece <= total / 7u; ++piece) {
        const uint8_t count = piece == total / 7u ? total % 7 : 7;
        auto answer = bench.Exchange({0xE5, 0x02, 0x51, count}, 64);
        EXPECT_TRUE(answer && answer->size() == 64);
        if (!answer) break;
        collected.insert(collected.end(), answer->begin() + 1, answer->begin() + 1 + count);
    }
    return collected;
}

class MessageLengths : public ::testing::TestWithParam<size_t> {};

TEST_P(MessageLengths, AreAssembledFromTheirFramesAndAnsweredReversed) {
    Bench bench{{3, 5}};
    const Bytes data = Pattern(GetParam());
    const auto frames = MessageFrames(data);
    for (const Bytes& frame : frames) {
        auto answer = bench.Exchange(frame, 64);
        ASSERT_TRUE(answer.has_value());
        ASSERT_EQ(answer->size(), 64u);
        EXPECT_EQ((*answer)[0], 0x00) << "frame " << std::hex << int(frame[0]) << " refused";
    }
    // Exactly one message, equal to the data, must have been assembled.
    ASSERT_EQ(bench.unit().MessageChannel().received, std::vector<Bytes>{data});

    const uint8_t total = Poll(bench);
    ASSERT_EQ(total, GetParam() + 2);
    EXPECT_EQ(Poll(bench), total);  // polling consumes nothing
    // The response is 0x51 0x02 and the message reversed, hence L + 2 bytes.
    Bytes expected = {0x51, 0x02};
    expected.insert(expected.end(), data.rbegin(), data.rend());
    EXPECT_EQ(ReadResponse(bench, total), expected);
    EXPECT_EQ(Poll(bench), 0);
}

// Lengths either side of the one-frame limit of 7 and of the 8-byte continuation steps, plus one
// long message.
INSTANTIATE_TEST_SUITE_P(Lengths, MessageLengths, ::testing::Values(0, 1, 7, 8, 15, 16, 100));

TEST(MessageChannel, FramesAreCountedAsTheDriverSendsThem) {
    EXPECT_EQ(MessageFrames(Pattern(7)).size(), 1u);
    const auto eight = MessageFrames(Pattern(8));
    ASSERT_EQ(eight.size(), 2u);
    EXPECT_EQ(eight[1][0], 0xF3);
    EXPECT_EQ(eight[1][1], 1);
    const auto fifteen = MessageFrames(Pattern(15));
    ASSERT_EQ(fifteen.size(), 3u);
    EXPECT_EQ(fifteen[1][0], 0xF2);
    EXPECT_EQ(fifteen[2][1], 0);
}

TEST(MessageChannel, LongResponsesKeepWhatTheLengthByteCanSay) {
    Bench bench{{3, 5}};
    // 300 bytes would answer 302, more than a one-byte length says, so the poll reports 255.
    for (const Bytes& frame : MessageFrames(Pattern(300))) ASSERT_TRUE(bench.Exchange(frame, 64));
    EXPECT_EQ(Poll(bench), 255);
}

TEST(MessageChannel, ResetDropsWhatWasWaiting) {
    Bench bench{{3, 5}};
    for (const Bytes& frame : MessageFrames(Pattern(5))) ASSERT_TRUE(bench.Exchange(frame, 64));
    // A lone 0xF4 frame with 0x03 in place of 0x02 and no data: accepted, and it clears the
    // waiting response.
    auto answer = bench.Exchange({0xF4, 0x03, 0x50, 0x01, 0x03, 0, 0, 0, 0, 0, 0, 0}, 64);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ((*answer)[0], 0x00);
    EXPECT_EQ(Poll(bench), 0);
}

TEST(MessageChannel, FramesOutOfSequenceAreRefused) {
    Bench bench{{3, 5}};
    const Bytes data = Pattern(15);
    auto frames = MessageFrames(data);
    // A continuation without a first frame.
    EXPECT_EQ((*bench.Exchange(frames[1], 64))[0], 0x01);
    EXPECT_EQ((*bench.Exchange(frames[2], 64))[0], 0x01);
    // A length byte that disagrees with the frames that came.
    frames[0][3] = 17;
    // Answers are ignored; only the outcome is checked.
    for (const Bytes& frame : frames) bench.Exchange(frame, 64);
    EXPECT_EQ(Poll(bench), 0);
    EXPECT_TRUE(bench.unit().MessageChannel().received.empty());
    // A frame whose count byte claims more than a frame holds goes unanswered.
    EXPECT_FALSE(bench.Exchange({0xF2, 0x0B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 64).has_value());
}

}  // namespace
}  // namespace receiver_test
