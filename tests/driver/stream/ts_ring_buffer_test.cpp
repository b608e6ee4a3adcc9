// The transport-stream ring: readable count and free space in every layout,
// whole-chunk writes and reads that wrap at the end of the data area, and a
// stream of writes and reads that must come out in the order it went in.
#include "driver/stream/ts_ring_buffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <numeric>
#include <vector>

namespace {

// Small rings use the front of the data area: the arithmetic follows Size.
constexpr ULONG kSmall = 16;

// Builds a ring on the heap and sets Size and both positions directly, so a test can start from
// any layout without writing through the ring first; the data bytes are not filled here.
std::unique_ptr<TsRingBuffer> MakeRing(ULONG size, ULONG read_pos = 0, ULONG write_pos = 0) {
    auto ring = std::make_unique<TsRingBuffer>();
    ring->Size = size;
    ring->ReadPos = read_pos;
    ring->WritePos = write_pos;
    return ring;
}

// Returns count consecutive byte values starting at first. For example, Sequence(4) gives 1, 2, 3,
// 4, so each byte's place in a chunk can be checked where it lands.
std::vector<UCHAR> Sequence(size_t count, UCHAR first = 1) {
    std::vector<UCHAR> bytes(count);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// Stored bytes are (WritePos - ReadPos) mod Size. Readable is one less than stored, because the
// newest byte is held back, and free space is Size - 1 - stored. For example, "writer behind" at
// 10, 3 holds 16 - 10 + 3 = 9 bytes, so 8 are readable and 6 are free.
TEST(TsRingBuffer, ReadableAndFreeSpaceInEveryLayout) {
    const struct {
        const char* name;
        ULONG read_pos, write_pos;
        ULONG readable, free;
    } cases[] = {
        {"empty", 0, 0, 0, kSmall - 1},
        {"one byte stored: the newest stays", 4, 5, 0, kSmall - 2},
        {"writer ahead", 2, 9, 6, kSmall - 8},
        {"writer behind", 10, 3, 8, kSmall - 10},
        {"Size - 1 stored", 3, 2, kSmall - 2, 0},
        {"Size - 1 stored from the start", 0, kSmall - 1, kSmall - 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = MakeRing(kSmall, c.read_pos, c.write_pos);
        EXPECT_EQ(RingReadable(ring.get()), c.readable);
        EXPECT_EQ(RingFreeSpace(ring.get()), c.free);
    }
    // A null ring counts as having nothing readable.
    EXPECT_EQ(RingReadable(nullptr), 0u);
}

struct WriteCase {
    const char* name;
    ULONG read_pos, write_pos, length;
    bool accepted;
    ULONG write_after;
    // Where the chunk's bytes land, in order.
    std::vector<ULONG> offsets;
};

// A chunk is taken only when its length is at most the free space, and WritePos then advances by
// the length modulo Size. A refused chunk moves nothing. For example, "behind" at 10, 3 has 6
// free: 6 bytes land at 3..8 and WritePos becomes 9, while 7 bytes are refused.
TEST(TsRingBuffer, WritesWholeChunksOrNothing) {
    const WriteCase cases[] = {
        {"empty ring takes Size - 1", 0, 0, kSmall - 1, true, kSmall - 1, {}},
        {"empty ring refuses exactly Size", 0, 0, kSmall, false, 0, {}},
        {"ring holding Size - 1 takes nothing", 3, 2, 1, false, 2, {}},
        {"ahead, fits before the end", 2, 5, 4, true, 9, {5, 6, 7, 8}},
        {"ahead, ends exactly at the end", 4, 12, 4, true, 0, {12, 13, 14, 15}},
        {"ahead, wraps to the start", 10, 13, 5, true, 2, {13, 14, 15, 0, 1}},
        {"behind, fills the gap", 10, 3, 6, true, 9, {3, 4, 5, 6, 7, 8}},
        {"behind, one byte too many", 10, 3, 7, false, 3, {}},
        {"empty chunk", 5, 9, 0, true, 9, {}},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = MakeRing(kSmall, c.read_pos, c.write_pos);
        // The chunk's bytes are all different, so the expected offsets can be matched byte by byte
        // in order.
        std::vector<UCHAR> chunk = Sequence(c.length, 0xA0);
        EXPECT_EQ(RingWrite(ring.get(), chunk.data(), c.length), c.accepted);
        EXPECT_EQ(ring->WritePos, c.write_after);
        EXPECT_EQ(ring->ReadPos, c.read_pos);
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(ring->Data[c.offsets[i]], chunk[i]) << "byte " << i;
    }
}

// Checks the same Size - 1 limit at the real capacity kTsRingSize. A chunk of exactly Size leaves
// the ring empty. A chunk of Size - 1 fills it, leaving zero free and Size - 2 readable.
TEST(TsRingBuffer, FullSizeRingRefusesAChunkOfExactlySize) {
    auto ring = MakeRing(kTsRingSize);
    std::vector<UCHAR> chunk(kTsRingSize, 0x47);
    EXPECT_FALSE(RingWrite(ring.get(), chunk.data(), kTsRingSize));
    EXPECT_EQ(RingReadable(ring.get()), 0u);

    ASSERT_TRUE(RingWrite(ring.get(), chunk.data(), kTsRingSize - 1));
    EXPECT_EQ(RingReadable(ring.get()), kTsRingSize - 2);
    EXPECT_EQ(RingFreeSpace(ring.get()), 0u);
}

// A read takes length bytes only when length is at most the readable count; it copies from ReadPos
// and advances it modulo Size, and WritePos never moves. For example, "across the end" at 14, 4
// holds 6 bytes, 5 of them readable: reading 5 copies offsets 14, 15, 0, 1, 2 and leaves ReadPos
// at 3.
TEST(TsRingBuffer, ReadsLeaveTheNewestByteAndWrapAtTheEnd) {
    const struct {
        const char* name;
        ULONG read_pos, write_pos, length;
        bool taken;
        ULONG read_after;
        std::vector<ULONG> offsets;
    } cases[] = {
        {"one byte stored is not readable", 4, 5, 1, false, 4, {}},
        {"all readable bytes", 2, 9, 6, true, 8, {2, 3, 4, 5, 6, 7}},
        {"more than readable", 2, 9, 7, false, 2, {}},
        {"across the end", 14, 4, 5, true, 3, {14, 15, 0, 1, 2}},
        {"up to the end exactly", 12, 4, 4, true, 0, {12, 13, 14, 15}},
        {"writer ahead", 1, 7, 3, true, 4, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = MakeRing(kSmall, c.read_pos, c.write_pos);
        // Each data byte is 0x10 plus its offset, so every output byte names the offset it was
        // copied from.
        for (ULONG i = 0; i < kSmall; ++i) ring->Data[i] = static_cast<UCHAR>(0x10 + i);
        // The extra byte past length keeps 0xEE unless the read copies too much.
        std::vector<UCHAR> out(c.length + 1, 0xEE);
        EXPECT_EQ(RingRead(ring.get(), out.data(), c.length), c.taken);
        EXPECT_EQ(ring->ReadPos, c.read_after);
        EXPECT_EQ(ring->WritePos, c.write_pos);
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(out[i], 0x10 + c.offsets[i]) << "byte " << i;
        EXPECT_EQ(out[c.length], 0xEE) << "nothing copied past the length";
    }
}

// Chunks of uneven sizes go round the ring many times; every byte comes out
// once, in order, and a chunk that does not fit is dropped whole.
TEST(TsRingBuffer, StreamComesOutInOrderAcrossManyWraps) {
    auto ring = MakeRing(kSmall);
    std::deque<UCHAR> model;
    UCHAR next = 0;
    const ULONG writes[] = {5, 7, 3, 9, 1, 6, 4, 8, 2, 11};
    const ULONG reads[] = {3, 6, 2, 7, 5, 1, 9, 4};
    // Ten write sizes against eight read sizes shift the pairing each round, so the positions pass
    // through many layouts and wraps.
    for (int round = 0; round < 40; ++round) {
        ULONG w = writes[round % 10];
        std::vector<UCHAR> chunk(w);
        for (UCHAR& b : chunk) b = next++;
        // The model holds exactly the accepted bytes, and a write fits only while stored + w stays
        // within Size - 1 = 15.
        bool fits = model.size() + w <= kSmall - 1;
        ASSERT_EQ(RingWrite(ring.get(), chunk.data(), w), fits) << "round " << round;
        if (fits) model.insert(model.end(), chunk.begin(), chunk.end());

        ULONG r = reads[round % 8];
        // A read needs r <= stored - 1, since the newest byte stays in the ring. An empty model
        // refuses every read, because r is never zero.
        bool readable = !model.empty() && model.size() - 1 >= r;
        std::vector<UCHAR> out(r);
        ASSERT_EQ(RingRead(ring.get(), out.data(), r), readable) << "round " << round;
        if (!readable) continue;
        for (ULONG i = 0; i < r; ++i) {
            ASSERT_EQ(out[i], model.front()) << "round " << round << " byte " << i;
            model.pop_front();
        }
    }
}

TEST(TsRingBuffer, WriteIntoAResetRingStartsAtTheBeginning) {
    // The positions start away from zero, so a write landing at offset 0 shows that the reset
    // cleared both of them.
    auto ring = MakeRing(kSmall, 9, 12);
    RingReset(ring.get());
    std::vector<UCHAR> chunk = Sequence(4);
    ASSERT_TRUE(RingWrite(ring.get(), chunk.data(), 4));
    EXPECT_EQ(ring->ReadPos, 0u);
    EXPECT_EQ(ring->WritePos, 4u);
    EXPECT_EQ(ring->Data[0], 1);
}

}  // namespace
