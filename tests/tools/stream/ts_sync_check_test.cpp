// The packet check of a capture: packets in step counted, a capture that
// starts or ends inside a packet told apart from a broken stream, and a
// broken one found again; the same answer however the bytes are cut up.
#include "tools/dmbt/stream/ts_sync_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// `count` packets of 188 bytes, each starting with the sync byte and
// carrying no other 0x47.
std::vector<uint8_t> Packets(size_t count) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) {
        bytes.push_back(0x47);
        for (size_t k = 1; k < 188; ++k) bytes.push_back(static_cast<uint8_t>((i + k) % 0x40));
    }
    return bytes;
}

std::vector<uint8_t> Join(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

dmbt::TsSyncCounts Check(const std::vector<uint8_t>& bytes, size_t piece) {
    dmbt::TsSyncCheck check;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        check.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    check.Finish();
    return check.counts();
}

TEST(TsSyncCheckTest, CountsPacketsLossesAndResyncsWhateverThePieces) {
    const std::vector<uint8_t> tail_of_one(80, 0x11);  // the end of a packet begun earlier
    const std::vector<uint8_t> junk(100, 0x22);
    std::vector<uint8_t> cut = Packets(1);
    cut.resize(108);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        dmbt::TsSyncCounts counts;  // bytes is filled in below
    };
    std::vector<Case> cases = {
        {"in step from the first byte", Packets(10), {0, 10, 0, 0, 0, 0, 0}},
        {"begun and ended inside packets",
         Join({tail_of_one, Packets(10), cut}),
         {0, 10, 80, 108, 0, 0, 0}},
        // A gap that is no multiple of 188 bytes: one loss, found again.
        {"a chunk missing in the middle",
         Join({Packets(5), junk, Packets(5)}),
         {0, 10, 0, 0, 1, 1, 100}},
        {"nothing but junk", junk, {0, 0, 100, 0, 0, 0, 0}},
        {"empty", {}, {}},
    };
    for (Case& c : cases) {
        c.counts.bytes = c.bytes.size();
        for (size_t piece : {size_t{1}, size_t{187}, size_t{4096}, c.bytes.size() + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const dmbt::TsSyncCounts got = Check(c.bytes, piece);
            EXPECT_EQ(got.bytes, c.counts.bytes);
            EXPECT_EQ(got.packets, c.counts.packets);
            EXPECT_EQ(got.leading_bytes, c.counts.leading_bytes);
            EXPECT_EQ(got.trailing_bytes, c.counts.trailing_bytes);
            EXPECT_EQ(got.sync_losses, c.counts.sync_losses);
            EXPECT_EQ(got.resyncs, c.counts.resyncs);
            EXPECT_EQ(got.skipped_bytes, c.counts.skipped_bytes);
        }
    }
}

TEST(TsSyncCheckTest, ALoneSyncByteIsNoSyncUntilItsFollowersAgree) {
    // 0x47 in the junk, but the byte 188 further on is not one.
    std::vector<uint8_t> junk(300, 0x22);
    junk[10] = 0x47;
    const dmbt::TsSyncCounts got = Check(Join({junk, Packets(4)}), 64);
    EXPECT_EQ(got.leading_bytes, 300u);
    EXPECT_EQ(got.packets, 4u);
    EXPECT_EQ(got.sync_losses, 0u);
}

}  // namespace
