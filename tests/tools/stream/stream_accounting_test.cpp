// Where a capture's bytes went: the receiver's reads set against the frames
// that reached the file. Every byte delivered ends up in exactly one place,
// and a read the driver lost in the middle is told from the reads it throws
// away at the start and from those still in its ring at the end.
#include "tools/dmbt/stream/stream_accounting.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Read `index` of `length` bytes, unlike every other read.
Bytes Read(size_t index, size_t length) {
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(index * 31 + i * 7 + 1);
    return bytes;
}

uint64_t Accounted(const dmbt::StreamAccount& a) {
    return a.discarded_bytes + a.file_bytes + a.dropped_bytes + a.cut_bytes + a.left_bytes;
}

class StreamAccountingTest : public ::testing::Test {
  protected:
    // The reads a receiver sent, and the file the driver made of them in
    // frames of `frame` bytes, the reads listed in `lost` missing.
    void Deliver(size_t reads, size_t length, size_t frame, std::vector<size_t> lost) {
        Bytes stream;
        for (size_t i = 0; i < reads; ++i) {
            Bytes read = Read(i, length);
            sent_.push_back(read);
            bool is_lost = false;
            for (size_t l : lost) is_lost = is_lost || l == i;
            if (!is_lost) stream.insert(stream.end(), read.begin(), read.end());
        }
        for (size_t at = 0; at + frame <= stream.size(); at += frame) {
            frames_.emplace_back(stream.begin() + at, stream.begin() + at + frame);
        }
    }
    // Feeds them interleaved, reads ahead of frames as in a run.
    dmbt::StreamAccount Account() {
        dmbt::StreamAccounting accounting;
        size_t next_frame = 0;
        for (size_t i = 0; i < sent_.size(); ++i) {
            accounting.AddRead(sent_[i].data(), sent_[i].size());
            if (i % 3 == 2 && next_frame < frames_.size()) {
                accounting.AddFrame(frames_[next_frame].data(), frames_[next_frame].size(), false);
                ++next_frame;
            }
        }
        for (; next_frame < frames_.size(); ++next_frame) {
            accounting.AddFrame(frames_[next_frame].data(), frames_[next_frame].size(), false);
        }
        accounting.Finish();
        return accounting.account();
    }

    std::vector<Bytes> sent_;
    std::vector<Bytes> frames_;
};

TEST_F(StreamAccountingTest, ReadsAreDiscardedInTheFileDroppedOrLeft) {
    struct Case {
        const char* name;
        size_t reads, length, frame;
        std::vector<size_t> lost;
        // discarded, in the file, dropped, left: reads and bytes
        uint64_t discarded_reads, file_reads, dropped_reads, left_reads;
        uint64_t file_bytes, left_bytes;
    };
    const Case cases[] = {
        {"two thrown away at the start, the rest in frames",
         20,
         100,
         300,
         {0, 1},
         2,
         18,
         0,
         0,
         1800,
         0},
        // 1700 bytes reach the ring; frames of 240 cut reads apart, and the
        // last 20 bytes make no frame: the last read is in the file in part.
        {"one lost in the middle, a tail short of a frame",
         20,
         100,
         240,
         {0, 1, 9},
         2,
         17,
         1,
         0,
         1680,
         20},
        {"no whole frame", 5, 100, 1000, {}, 0, 0, 0, 5, 0, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sent_.clear();
        frames_.clear();
        Deliver(c.reads, c.length, c.frame, c.lost);
        const dmbt::StreamAccount a = Account();
        EXPECT_EQ(a.delivered_reads, c.reads);
        EXPECT_EQ(a.discarded_reads, c.discarded_reads);
        EXPECT_EQ(a.file_reads, c.file_reads);
        EXPECT_EQ(a.dropped_reads, c.dropped_reads);
        EXPECT_EQ(a.left_reads, c.left_reads);
        EXPECT_EQ(a.file_bytes, c.file_bytes);
        EXPECT_EQ(a.left_bytes, c.left_bytes);
        EXPECT_EQ(a.unmatched_file_bytes, 0u);
        EXPECT_EQ(Accounted(a), a.delivered_bytes);
    }
}

TEST_F(StreamAccountingTest, FramesEndedEarlyHoldTheStartOfOneReadEach) {
    // One frame per read, at most 60 bytes of it; read 3 never made a frame.
    dmbt::StreamAccounting accounting;
    for (size_t i = 0; i < 6; ++i) {
        const Bytes read = Read(i, i == 4 ? 40 : 100);
        accounting.AddRead(read.data(), read.size());
        if (i >= 2 && i != 3)
            accounting.AddFrame(read.data(), std::min<size_t>(60, read.size()), true);
    }
    const Bytes empty;
    accounting.AddRead(empty.data(), 0);
    accounting.Finish();
    const dmbt::StreamAccount a = accounting.account();
    EXPECT_EQ(a.discarded_reads, 2u);
    EXPECT_EQ(a.empty_reads, 1u);
    EXPECT_EQ(a.file_reads, 3u);
    EXPECT_EQ(a.file_bytes, 160u);
    EXPECT_EQ(a.cut_bytes, 80u);
    EXPECT_EQ(a.dropped_reads, 1u);
    EXPECT_EQ(Accounted(a), a.delivered_bytes);
}

TEST_F(StreamAccountingTest, AFileThatStartsInNoReadMatchesNothing) {
    Deliver(20, 100, 300, {});
    frames_.front()[0] ^= 0xFF;
    const dmbt::StreamAccount a = Account();
    EXPECT_FALSE(a.start_found);
    EXPECT_EQ(a.file_bytes, 0u);
    EXPECT_EQ(a.unmatched_file_bytes, 2000u - 2000u % 300u);
    EXPECT_EQ(Accounted(a), a.delivered_bytes);
}

}  // namespace
