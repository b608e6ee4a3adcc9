// The status pipe of a warm unit: code reports queue up for the vendor
// application, signal reports refresh the signal status only while a stream
// runs and once the first reports after its start have gone by.
#include <gtest/gtest.h>

#include <array>

#include "driver/frontend/front_end.h"
#include "tests/e2e/driver_fixture.h"

namespace e2e {
namespace {

using Entry = std::array<uint8_t, kCodeEntryBytes>;

Entry CodeEntry(uint8_t byte1, uint32_t code) {
    return {0xAA,
            byte1,
            static_cast<uint8_t>(code),
            static_cast<uint8_t>(code >> 8),
            static_cast<uint8_t>(code >> 16),
            static_cast<uint8_t>(code >> 24)};
}

class StatusPipeTest : public DriverFixture {
  protected:
    void SetUp() override {
        Plug(1);
        ASSERT_TRUE(StatusReadPending());
    }

    void InjectCode(uint32_t i) {
        unit().InjectCodeReport(static_cast<uint8_t>(i), 0xC0DE0000u + i);
        Advance(host::Milliseconds(1));
    }
    Entry QueueEntry(size_t index) {
        Entry entry;
        std::copy(context()->CodeQueue[index], context()->CodeQueue[index] + kCodeEntryBytes,
                  entry.begin());
        return entry;
    }

    // Values no report carries, to see whether one got through.
    void MarkSignalStatus() {
        context()->SignalStatus.Locked = 0x5A;
        context()->SignalStatus.StrengthRaw = 0x5B;
        context()->SignalStatus.QualityRaw = 0x5C;
    }
    bool SignalStatusMarked() {
        return context()->SignalStatus.Locked == 0x5A &&
               context()->SignalStatus.StrengthRaw == 0x5B &&
               context()->SignalStatus.QualityRaw == 0x5C;
    }
    void AdvanceUntilReports(ULONG count) {
        while (context()->StatusReportCount < count) Advance(host::Milliseconds(10));
    }
};

TEST_F(StatusPipeTest, CodeReportsQueueUpAndTheOldestIsOverwrittenWhenFull) {
    for (uint32_t i = 0; i < kCodeQueueEntries; ++i) InjectCode(i);
    EXPECT_EQ(context()->CodeCount, 256);
    EXPECT_EQ(context()->CodeReadIndex, 0);
    EXPECT_EQ(context()->CodeWriteIndex, 0);
    EXPECT_EQ(QueueEntry(0), CodeEntry(0, 0xC0DE0000u));
    EXPECT_EQ(QueueEntry(255), CodeEntry(255, 0xC0DE00FFu));

    InjectCode(256);
    EXPECT_EQ(context()->CodeCount, 256);
    EXPECT_EQ(context()->CodeWriteIndex, 1);
    // The reader now starts from the second-oldest report.
    EXPECT_EQ(context()->CodeReadIndex, 1);
    EXPECT_EQ(QueueEntry(1), CodeEntry(1, 0xC0DE0001u));
    EXPECT_EQ(QueueEntry(0), CodeEntry(0, 0xC0DE0100u));
    EXPECT_TRUE(StatusReadPending());
}

// A report of neither kind changes nothing, and the polling goes on.
TEST_F(StatusPipeTest, ReportOfAnotherKindIsDroppedAndPollingContinues) {
    Advance(host::Milliseconds(1));  // a report on its way lands first
    MarkSignalStatus();
    ULONG counted = context()->StatusReportCount;
    size_t mark = unit().StatusReportsSent().size();
    unit().InjectStatusReport({0xCC, 0x01, 0x01, 0x77, 0x77, 0x00});
    Advance(host::Milliseconds(1));
    std::vector<receiver::StatusReportRecord> sent = unit().StatusReportsSent();
    ASSERT_GT(sent.size(), mark);
    EXPECT_EQ(sent.back().bytes[0], 0xCC);
    // A signal report due meanwhile may have gone first; only those count.
    ULONG signal_reports = 0;
    for (size_t i = mark; i < sent.size(); ++i) signal_reports += sent[i].bytes[0] == 0xBB;
    EXPECT_EQ(context()->StatusReportCount, counted + signal_reports);
    EXPECT_TRUE(SignalStatusMarked());
    EXPECT_EQ(context()->CodeCount, 0);

    EXPECT_TRUE(StatusReadPending());
    InjectCode(1);
    EXPECT_EQ(context()->CodeCount, 1);
    EXPECT_EQ(QueueEntry(0), CodeEntry(1, 0xC0DE0001u));
}

TEST_F(StatusPipeTest, SignalReportsWithoutAStreamOnlyCount) {
    MarkSignalStatus();
    ULONG before = context()->StatusReportCount;
    Advance(host::Seconds(1));
    EXPECT_GE(context()->StatusReportCount, before + 9);
    EXPECT_TRUE(SignalStatusMarked());
}

TEST_F(StatusPipeTest, FifthReportAfterAStreamStartIsTheFirstToCount) {
    // What a stream start leaves behind; the reads of the stream do not matter here.
    bridge()->Streaming = 1;
    context()->StatusReportCount = 0;
    MarkSignalStatus();

    AdvanceUntilReports(4);
    EXPECT_TRUE(SignalStatusMarked());

    AdvanceUntilReports(5);
    std::vector<receiver::StatusReportRecord> sent = unit().StatusReportsSent();
    ASSERT_FALSE(sent.empty());
    const std::vector<uint8_t>& report = sent.back().bytes;
    ASSERT_EQ(report[0], 0xBB);
    EXPECT_EQ(context()->SignalStatus.Locked, report[2]);
    EXPECT_EQ(context()->SignalStatus.StrengthRaw, report[3]);
    EXPECT_EQ(context()->SignalStatus.QualityRaw, report[4]);
    bridge()->Streaming = 0;
}

}  // namespace
}  // namespace e2e
