// Variant 1 at full speed streams on its isochronous endpoint: one packet a
// 1 ms frame, as much as the FIFO holds up to the endpoint's 1020 bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "receiver/chips/receive_chain.h"
#include "tests/receiver/stream_unit.h"

namespace receiver_test {
namespace {

// This is the full-speed isochronous IN endpoint. Each frame here carries at most 1,020 bytes.
constexpr uint8_t kIsochronousEndpoint = 0x87;
constexpr uint64_t kFrame = 1 * kMs;

class IsochronousStream : public ::testing::Test {
  protected:
    // This setup is variant 1 on a full-speed bus, the combination under which 0x87 takes reads.
    static UnitSetup FullSpeedVariant1() {
        UnitSetup setup;
        setup.variant = 1;
        setup.speed = host::usb::BusSpeed::Full;
        return setup;
    }

    // Locked to the multiplex, everything passing, and the clock on a frame.
    void Stream(size_t mux) {
        // The time is taken before the lock, so decoding begins at locked plus kDetectSettleNs.
        locked = stream.port().NowNs();
        stream.Lock(stream.mux(mux));
        stream.PassAll();
    }

    // This collects each frame's length in order and also checks that every frame succeeded.
    std::vector<uint32_t> FrameLengths(const host::usb::TransferResult& result) {
        std::vector<uint32_t> lengths;
        for (const host::usb::IsoPacketResult& frame : result.iso) {
            EXPECT_EQ(frame.status, host::usb::TransferStatus::Success);
            lengths.push_back(frame.length);
        }
        return lengths;
    }

    StreamUnit stream{FullSpeedVariant1()};
    uint64_t locked = 0;
};

TEST_F(IsochronousStream, ATransferTakesOnePacketAFrameUpToTheMaximumPacket) {
    // 1,880 bytes a millisecond is 10 packets, more than the 1,020 bytes a frame can carry.
    Stream(0);  // 1,880 bytes a millisecond: more than a frame carries
    stream.port().RunUntil(stream.port().NowNs() + receiver::kDetectSettleNs + 20 * kMs);
    // Submitting half a frame in shows that the transfer starts at the next frame boundary.
    const uint64_t submitted = stream.port().NowNs() + kFrame / 2;
    stream.port().RunUntil(submitted);
    const uint64_t id = stream.port().SubmitIsochronousIn(kIsochronousEndpoint, 8, 1020);

    // It spans the eight frames after it and completes in the last.
    const uint64_t last_frame = (submitted / kFrame + 8) * kFrame;
    // If submitted is 12.5 ms, the frames run from 13 to 20 ms and the result is due at 20 ms.
    stream.port().RunUntil(last_frame - 1);
    EXPECT_FALSE(stream.port().Result(id).has_value());
    stream.port().RunUntil(last_frame);
    auto result = stream.port().Result(id);
    ASSERT_TRUE(result.has_value());
    // The FIFO always holds more than 1,020 bytes, so every frame is full. Because 1,020 is 5 ×
    // 188 + 80, packets are split across frames.
    EXPECT_EQ(FrameLengths(*result), std::vector<uint32_t>(8, 1020));
    EXPECT_EQ(result->in_data.size(), 8 * 1020u);
    // The frames' bytes are the stream's bytes, back to back.
    EXPECT_EQ(stream.unit().Stream().counters.delivered_bytes, 8 * 1020u);
}

TEST_F(IsochronousStream, EachFrameCarriesWhatTheFifoHolds) {
    Stream(1);  // 940 bytes a millisecond: five packets a frame
    const uint64_t decoding = locked + receiver::kDetectSettleNs;
    // Decoding starts on a frame boundary, so each frame sees exactly the 5 packets produced
    // during it.
    ASSERT_EQ(decoding % kFrame, 0u);
    stream.port().RunUntil(decoding + kFrame / 2);
    stream.unit().RecordStream(true);
    const uint64_t id = stream.port().SubmitIsochronousIn(kIsochronousEndpoint, 16, 1020);
    stream.port().RunUntil(decoding + 16 * kFrame);
    auto result = stream.port().Result(id);
    ASSERT_TRUE(result.has_value());
    std::vector<uint32_t> expected(16, 5 * 188);
    EXPECT_EQ(FrameLengths(*result), expected);

    // The 80 packets delivered begin with the one on the air at the start of decoding, so none
    // were lost.
    const uint64_t first = decoding * kBetaPacketsPerSecond / (1000 * kMs);
    EXPECT_EQ(result->in_data, AirPackets(stream.mux(1), first, 16 * 5));
    const receiver::StreamView view = stream.unit().Stream();
    ASSERT_EQ(view.deliveries.size(), 1u);
    // A single delivery records all 16 frame lengths.
    EXPECT_EQ(view.deliveries[0].frames, expected);
    EXPECT_EQ(view.recorded, result->in_data);
}

TEST_F(IsochronousStream, APacketAlsoFitsTheSlotTheHostGaveIt) {
    Stream(0);
    stream.port().RunUntil(stream.port().NowNs() + receiver::kDetectSettleNs + 20 * kMs);
    const uint64_t id = stream.port().SubmitIsochronousIn(kIsochronousEndpoint, 4, 512);
    // Five frames covers the four frames after submission plus part of the current one.
    stream.port().RunFor(5 * kFrame);
    auto result = stream.port().Result(id);
    ASSERT_TRUE(result.has_value());
    // The 512-byte slot caps each frame even though the FIFO holds more.
    EXPECT_EQ(FrameLengths(*result), std::vector<uint32_t>(4, 512));
}

TEST_F(IsochronousStream, WithoutALockFramesPassEmptyAndOnlyTheLastWakesTheUnit) {
    const uint64_t id = stream.port().SubmitIsochronousIn(kIsochronousEndpoint, 64, 1020);
    // Only the final frame schedules an event. Empty frames before it do not wake the unit.
    EXPECT_EQ(stream.port().PendingEvents(), 1u);
    stream.port().RunFor(63 * kFrame);
    EXPECT_FALSE(stream.port().Result(id).has_value());
    stream.port().RunFor(kFrame);
    auto result = stream.port().Result(id);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(FrameLengths(*result), std::vector<uint32_t>(64, 0));
    EXPECT_TRUE(result->in_data.empty());
}

TEST_F(IsochronousStream, AMultiplexFasterThanTheFramesOverflowsTheFifo) {
    Stream(0);
    // 512 frames give at most 512 × 1,020 bytes, about half of the 1,880 bytes a millisecond that
    // arrive, so the FIFO must overflow.
    const uint64_t id = stream.port().SubmitIsochronousIn(kIsochronousEndpoint, 512, 1020);
    stream.port().RunFor(600 * kMs);
    ASSERT_TRUE(stream.port().Result(id).has_value());
    const receiver::StreamCounters counters = stream.unit().Stream().counters;
    EXPECT_GT(counters.dropped, 0u);
    // Every passed packet is counted once: dropped, delivered, or still in the FIFO.
    EXPECT_EQ(counters.passed * 188, counters.dropped * 188 + counters.delivered_bytes +
                                         stream.unit().Stream().fifo_bytes);
}

}  // namespace
}  // namespace receiver_test
