// The packet and error counters: they run only while the multiplex decodes, at
// its rate, and register 0x30 clears (bit 3) and latches (bit 4) them.
#include <gtest/gtest.h>

#include "tests/receiver/chips/rf_demodulator_fixture.h"

namespace receiver_test {
namespace {

using receiver::kDetectSettleNs;

constexpr uint8_t kFollow = 0x10;
constexpr uint8_t kClear = 0x08;

class RfCounters : public RfDemodulator {
  protected:
    // Counter registers following the counters, the multiplex decoding from
    // the time this returns.
    void Decode() {
        Write(0x30, kFollow);
        Settle(TestMultiplex());
        Wait(kDetectSettleNs);
        ASSERT_TRUE(Locked());
    }

    std::pair<uint32_t, uint32_t> Registers() { return {Word(0x28), Word(0x2C)}; }
    std::pair<uint32_t, uint32_t> Live() {
        const auto counts = demod->Reception(now).counters;
        return {counts.packets, counts.errors};
    }
};

TEST_F(RfCounters, CountAtTheMultiplexRateWithWholeErrorsFromTimeAlone) {
    Decode();
    struct Point {
        uint64_t at_ns;  // since decoding began
        uint32_t packets;
        uint32_t errors;  // floor(packets / 4)
    };
    const uint64_t start = now;
    for (const Point& p :
         {Point{99999, 0, 0}, Point{100000, 1, 0}, Point{399999, 3, 0}, Point{400000, 4, 1},
          Point{1 * kMillisecond, 10, 2}, Point{1 * kSecond, 10000, 2500},
          Point{3600 * kSecond, 36000000, 9000000}}) {
        now = start + p.at_ns;
        EXPECT_EQ(Registers(), std::make_pair(p.packets, p.errors)) << p.at_ns << " ns";
    }
}

TEST_F(RfCounters, NothingCountsWithoutDecoding) {
    Write(0x30, kFollow);
    receiver::Multiplex wrong = TestMultiplex();
    wrong.r19_bit0 = 1;
    Settle(wrong);
    Wait(10 * kSecond);
    EXPECT_EQ(Registers(), std::make_pair(0u, 0u));
}

TEST_F(RfCounters, SoftResetStopsThemWithoutClearing) {
    Decode();
    Wait(1 * kSecond);
    Write(0x02, 0x00);
    Wait(5 * kSecond);
    EXPECT_EQ(Registers(), std::make_pair(10000u, 2500u));
    // Out of reset they go on once the signal settles again.
    Write(0x02, 0x01);
    Wait(kDetectSettleNs + 1 * kSecond);
    EXPECT_EQ(Registers(), std::make_pair(20000u, 5000u));
}

TEST_F(RfCounters, ClearBitHoldsThemAtZeroAndAPulseRestartsThem) {
    Decode();
    Wait(1 * kSecond);
    Write(0x30, kFollow | kClear);
    EXPECT_EQ(Registers(), std::make_pair(0u, 0u));
    Wait(1 * kSecond);
    EXPECT_EQ(Registers(), std::make_pair(0u, 0u));
    Write(0x30, kFollow);
    Wait(1 * kSecond);
    EXPECT_EQ(Registers(), std::make_pair(10000u, 2500u));
}

TEST_F(RfCounters, ClearingTheFollowBitFreezesTheRegistersWhileTheCountersRunOn) {
    Decode();
    Wait(1 * kSecond);
    Write(0x30, 0x00);
    Wait(500 * kMillisecond);
    // Read a byte at a time, spread out: they still belong together.
    EXPECT_EQ(Read(0x28), 0x10);  // 10000 = 0x2710
    Wait(500 * kMillisecond);
    EXPECT_EQ(Read(0x29), 0x27);
    EXPECT_EQ(Word(0x2C), 2500u);
    EXPECT_EQ(Live(), std::make_pair(20000u, 5000u));
    // A clear while frozen leaves the registers as they were.
    Write(0x30, kClear);
    Write(0x30, 0x00);
    EXPECT_EQ(Registers(), std::make_pair(10000u, 2500u));
    Write(0x30, kFollow);
    EXPECT_EQ(Registers(), std::make_pair(0u, 0u));
}

TEST_F(RfCounters, StartFromThePlansValueAndWrap) {
    plan.counter_start = 0xFFFFFFF0;
    Build();
    // At power-on the registers are frozen (0x30 = 0x80) on that value.
    EXPECT_EQ(Registers(), std::make_pair(0xFFFFFFF0u, 0xFFFFFFF0u));
    Decode();
    Wait(2 * kMillisecond);
    EXPECT_EQ(Registers(), std::make_pair(0x00000004u, 0xFFFFFFF5u));
    Wait(6 * kMillisecond);
    EXPECT_EQ(Registers(), std::make_pair(0x00000040u, 0x00000004u));
}

TEST_F(RfCounters, AnotherMultiplexCountsAtItsOwnRateOnTopOfTheCounts) {
    receiver::Multiplex second = TestMultiplex();
    second.frequency_khz = 482000;
    second.packet_rate = 5000;
    second.error_rate = 0.0;
    plan.multiplexes.push_back(second);
    Build();
    Decode();
    Wait(1 * kSecond);
    Tune(482000000);
    EXPECT_FALSE(Locked());  // a new signal settles first
    Wait(kDetectSettleNs + 1 * kSecond);
    EXPECT_EQ(Registers(), std::make_pair(15000u, 2500u));
}

}  // namespace
}  // namespace receiver_test
