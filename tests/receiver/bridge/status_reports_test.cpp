// Reports on the firmware's interrupt endpoint: the signal report every 100 ms,
// code reports on demand, and no timer left running while nobody reads.
#include <gtest/gtest.h>

#include "tests/receiver/bench.h"

namespace receiver_test {
namespace {

using Bytes = std::vector<uint8_t>;
// IN endpoint 10, the interrupt endpoint 0x8A of the firmware's high-speed configuration.
constexpr uint8_t kStatus = 0x8A;
// The USB interrupt transfer type.
constexpr uint8_t kInterrupt = 3;

class StatusReports : public ::testing::Test {
  protected:
    // Report times count from boot, so the clock is read right after it.
    void SetUp() override {
        bench.BootFirmware();
        started = bench.port().NowNs();
    }

    // 512 bytes exceeds every report, so the answer is as long as the report.
    uint64_t ReadStatus() { return bench.port().SubmitIn(kStatus, 512, kInterrupt); }

    Bytes Answer(uint64_t id) {
        auto result = bench.port().Result(id);
        EXPECT_TRUE(result.has_value());
        return result ? result->in_data : Bytes{};
    }

    Bench bench;
    uint64_t started = 0;
};

// Each read is waiting before the next tick; byte 1 counts reports from 1, and the log shows ticks
// exactly 100 ms apart from boot.
TEST_F(StatusReports, ASignalReportEveryHundredMillisecondsToAWaitingRead) {
    std::vector<uint64_t> times;
    for (uint8_t sequence = 1; sequence <= 5; ++sequence) {
        const uint64_t id = ReadStatus();
        bench.port().RunFor(100 * kMs);
        ASSERT_EQ(Answer(id), (Bytes{0xBB, sequence, 0x00, 3, 1, 0x00}));
    }
    const auto sent = bench.unit().StatusReportsSent();
    ASSERT_EQ(sent.size(), 5u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].time_ns, started + (i + 1) * 100 * kMs);
    }
}

TEST_F(StatusReports, NoTimerRunsWhileNobodyReads) {
    // Only a waiting read schedules a tick; cancelling it removes the tick, and a second with no
    // reader sends nothing.
    EXPECT_EQ(bench.port().PendingEvents(), 0u);
    const uint64_t id = ReadStatus();
    EXPECT_EQ(bench.port().PendingEvents(), 1u);
    bench.port().CancelTransfer(id);
    EXPECT_EQ(bench.port().PendingEvents(), 0u);
    bench.port().RunFor(1000 * kMs);
    EXPECT_TRUE(bench.unit().StatusReportsSent().empty());
}

// Ticks at 100, 200 and 300 ms found no reader and each replaced the last, so report 3 comes at
// once; the next tick, at 400 ms, is 50 ms after the second read.
TEST_F(StatusReports, ALateReaderGetsOnlyTheLatestSignalReport) {
    bench.port().RunFor(350 * kMs);
    const uint64_t first = ReadStatus();
    EXPECT_EQ(Answer(first), (Bytes{0xBB, 3, 0x00, 3, 1, 0x00}));  // reports 1 and 2 were replaced
    const uint64_t second = ReadStatus();
    bench.port().RunFor(49 * kMs);
    EXPECT_FALSE(bench.port().Result(second).has_value());
    bench.port().RunFor(1 * kMs);
    EXPECT_EQ(Answer(second)[1], 4);
}

TEST_F(StatusReports, CodeReportsGoOutAtOnceAndQueueUpToSixtyFour) {
    const uint64_t waiting = ReadStatus();
    // A code report is 0xAA, the type, then the 32-bit code low byte first.
    bench.unit().InjectCodeReport(0x07, 0x11223344);
    EXPECT_EQ(Answer(waiting), (Bytes{0xAA, 0x07, 0x44, 0x33, 0x22, 0x11}));

    // The oldest six of 70 are lost, keeping the newest 64; no time passes, so no signal report
    // mixes in.
    for (uint32_t code = 0; code < 70; ++code) bench.unit().InjectCodeReport(0x01, code);
    for (uint32_t code = 6; code < 70; ++code) {
        ASSERT_EQ(Answer(ReadStatus()), (Bytes{0xAA, 0x01, static_cast<uint8_t>(code), 0, 0, 0}))
            << "code " << code;
    }
    // The queue is empty now: the next read waits for the signal report.
    const uint64_t next = ReadStatus();
    EXPECT_FALSE(bench.port().Result(next).has_value());
    bench.port().RunFor(100 * kMs);
    EXPECT_EQ(Answer(next)[0], 0xBB);
}

TEST_F(StatusReports, ReportsKeepTheirOrderAndAShortReadGetsTheStart) {
    // The 100 ms signal report queues behind code 1 and code 2 behind it at 150 ms; a 2-byte read
    // gets the start of the next report.
    bench.unit().InjectCodeReport(0x01, 1);
    bench.port().RunFor(150 * kMs);
    bench.unit().InjectCodeReport(0x02, 2);
    EXPECT_EQ(Answer(ReadStatus())[1], 0x01);
    EXPECT_EQ(Answer(ReadStatus())[0], 0xBB);
    const uint64_t short_read = bench.port().SubmitIn(kStatus, 2, kInterrupt);
    EXPECT_EQ(Answer(short_read), (Bytes{0xAA, 0x02}));
}

TEST(StatusReportsScripted, KeysGoOutAsCodeReportsWithThePeriodAfterTheirTime) {
    receiver::ReceiverOptions options;
    options.key_presses = {{250 * kMs, 0x0B, 0x02}, {120 * kMs, 0x0A, 0x01}};
    Bench bench(options);
    bench.BootFirmware();
    const uint64_t started = bench.port().NowNs();
    // Each call runs a full 100 ms even when answered early, so the clock moves 100 ms per call.
    auto read = [&bench] {
        const uint64_t id = bench.port().SubmitIn(kStatus, 512, kInterrupt);
        bench.port().RunFor(100 * kMs);
        auto result = bench.port().Result(id);
        EXPECT_TRUE(result.has_value());
        return result ? result->in_data : Bytes{};
    };
    EXPECT_EQ(read()[0], 0xBB);
    // The 120 ms key reaches the second read and the 250 ms key the fourth, each after a signal
    // report; the last two reads see only signal reports.
    EXPECT_EQ(read(), (Bytes{0xAA, 0x01, 0x0A, 0, 0, 0}));
    EXPECT_EQ(bench.port().NowNs(), started + 200 * kMs);
    EXPECT_EQ(read()[0], 0xBB);
    EXPECT_EQ(read(), (Bytes{0xAA, 0x02, 0x0B, 0, 0, 0}));
    EXPECT_EQ(read()[0], 0xBB);
    EXPECT_EQ(read()[0], 0xBB) << "each key once";
}

TEST(StatusReportsCold, TheBootLoaderHasNoStatusEndpoint) {
    // Without booted firmware the status endpoint answers NotResponding at once and nothing is
    // scheduled, even with a code report injected.
    Bench bench;
    bench.unit().InjectCodeReport(0x01, 1);
    const uint64_t id = bench.port().SubmitIn(kStatus, 512, kInterrupt);
    ASSERT_TRUE(bench.port().Result(id).has_value());
    EXPECT_EQ(bench.port().Result(id)->status, host::usb::TransferStatus::NotResponding);
    EXPECT_EQ(bench.port().PendingEvents(), 0u);
}

}  // namespace
}  // namespace receiver_test
