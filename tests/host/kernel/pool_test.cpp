/*
 * Exercises the host's pool allocator: leak reports that name the allocating function, the fill of
 * fresh blocks, counting queries, injected allocation failures, and reports of misuse such as
 * double frees, tag mismatches and paged pool at too high an IRQL. Blocks come either straight
 * from ExAllocatePoolWithTag or from the driver's AllocateNonPaged helper, whose blocks the
 * expected reports show with tag 'XTKP'. Faults are set on pool(); a tag fault lasts until
 * ClearFaults, while a count fault fails one allocation only.
 */
#include "host/kernel/pool.h"

#include <cstring>
#include <string>
#include <vector>

#include "driver/support/driver_pool.h"
#include "host/kernel/irql.h"
#include "platform/kernel.h"
#include "tests/host/kernel_test.h"

namespace {

// Tag for the tests' own allocations, kept apart from the driver's tag in reports and per-tag
// counts.
constexpr ULONG kTestTag = host::MakeTag("Test");

class PoolTest : public KernelTest {
  protected:
    host::Pool& pool() { return host().pool(); }
};

// Out of line and named, so that the leak report has a site to name; it goes
// through the driver's inline allocation helper on purpose.
__attribute__((noinline)) void* AllocateSettingsBuffer() {
    void* block = AllocateNonPaged(146);
    asm volatile("" ::: "memory");  // no tail call, even optimised
    return block;
}

// A tag's first character is its lowest byte, so the text reads in memory order, and bytes that
// are not printable show as dots.
TEST(PoolTag, PrintsItsFourBytesInMemoryOrder) {
    EXPECT_EQ(host::MakeTag("XTKP"), 0x504B5458u);
    EXPECT_EQ(host::TagText(0x504B5458), "XTKP");
    EXPECT_EQ(host::TagText(host::MakeTag("Irp ")), "Irp ");
    EXPECT_EQ(host::TagText(0x0001FF41), "A...");
}

TEST_F(PoolTest, ALeakIsReportedWithSizeTagAndTheSiteThatAllocated) {
    void* block = AllocateSettingsBuffer();
    ASSERT_NE(block, nullptr);
    std::vector<std::string> report = pool().OutstandingReport();
    ASSERT_EQ(report.size(), 1u);
    // The site is a function name plus an offset, so only the prefix and the function name are
    // checked.
    EXPECT_EQ(report[0].rfind("pool: 146 bytes tag 'XTKP' allocated at ", 0), 0u) << report[0];
    EXPECT_NE(report[0].find("AllocateSettingsBuffer+0x"), std::string::npos) << report[0];

    std::vector<std::string> final_checks = host().verifier().FinalChecks();
    ASSERT_EQ(final_checks.size(), 1u);
    // The verifier's end-of-run checks carry the same leak line, word for word.
    EXPECT_EQ(final_checks[0], report[0]);
    FreeNonPaged(block);
    EXPECT_TRUE(pool().OutstandingReport().empty());
}

TEST_F(PoolTest, FreshBlocksAreNotZeroed) {
    auto* block = static_cast<uint8_t*>(ExAllocatePoolWithTag(NonPagedPool, 64, kTestTag));
    ASSERT_NE(block, nullptr);
    // Every byte holds kFreshPoolFill, so code that relies on zeroed memory reads that fill
    // instead of zeros.
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], host::kFreshPoolFill) << "byte " << i;
    ExFreePoolWithTag(block, kTestTag);
}

TEST_F(PoolTest, QueriesCountBlocksBytesAndAllocations) {
    // AllocationCount is cumulative, so the check compares against the count taken here rather
    // than against 3.
    uint64_t before = pool().AllocationCount();
    void* a = ExAllocatePoolWithTag(NonPagedPool, 10, kTestTag);
    void* b = ExAllocatePoolWithTag(PagedPool, 20, kTestTag);
    void* c = ExAllocatePoolWithTag(NonPagedPool, 40, kDriverPoolTag);
    EXPECT_EQ(pool().AllocationCount(), before + 3);
    EXPECT_EQ(pool().OutstandingBlocks(), 3u);
    // Per-tag sums cover both pools: 10 nonpaged plus 20 paged gives 30 for kTestTag, and the
    // unfiltered sum adds the 40-byte driver block for 70.
    EXPECT_EQ(pool().OutstandingBytes(kTestTag), 30u);
    EXPECT_EQ(pool().OutstandingBytes(kDriverPoolTag), 40u);
    EXPECT_EQ(pool().OutstandingBytes(), 70u);
    EXPECT_TRUE(pool().IsLiveBlock(b));
    ExFreePool(a);
    ExFreePool(b);
    ExFreePool(c);
    EXPECT_FALSE(pool().IsLiveBlock(b));
    EXPECT_EQ(pool().OutstandingBlocks(), 0u);
}

TEST_F(PoolTest, FailsTheNthAllocationFromNowOnly) {
    ExFreePool(ExAllocatePoolWithTag(NonPagedPool, 8, kTestTag));  // counts do not start at 0
    // Counting starts at this call, so of the five allocations below only the third, blocks[2],
    // fails.
    pool().FailNthAllocation(3);
    std::vector<void*> blocks;
    for (int i = 0; i < 5; ++i) blocks.push_back(ExAllocatePoolWithTag(NonPagedPool, 8, kTestTag));
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_NE(blocks[1], nullptr);
    EXPECT_EQ(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    EXPECT_NE(blocks[4], nullptr);
    for (void* block : blocks)
        if (block != nullptr) ExFreePool(block);
}

TEST_F(PoolTest, FailsEveryAllocationWithATagUntilCleared) {
    pool().FailAllocationsWithTag(kDriverPoolTag);
    // AllocateNonPaged allocates under kDriverPoolTag, so both calls fail while the fault stands.
    EXPECT_EQ(AllocateNonPaged(16), nullptr);
    EXPECT_EQ(AllocateNonPaged(16), nullptr);
    void* other = ExAllocatePoolWithTag(NonPagedPool, 16, kTestTag);
    EXPECT_NE(other, nullptr);
    ExFreePool(other);
    pool().ClearFaults();
    void* block = AllocateNonPaged(16);
    EXPECT_NE(block, nullptr);
    FreeNonPaged(block);
}

TEST_F(PoolTest, FailsTheNthAllocationFromOneFunctionWhateverElseAllocates) {
    // Only allocations whose site is inside AllocateSettingsBuffer are counted. Its second call
    // therefore fails even though a kTestTag allocation precedes each of its calls.
    pool().FailNthAllocationFrom("AllocateSettingsBuffer", 2);
    std::vector<void*> settings;
    std::vector<void*> others;
    for (int i = 0; i < 3; ++i) {
        // Another processor's allocations in between do not move the fault.
        others.push_back(ExAllocatePoolWithTag(NonPagedPool, 8, kTestTag));
        settings.push_back(AllocateSettingsBuffer());
    }
    EXPECT_NE(settings[0], nullptr);
    EXPECT_EQ(settings[1], nullptr);
    EXPECT_NE(settings[2], nullptr);
    for (void* block : others) EXPECT_NE(block, nullptr);
    for (void* block : others) ExFreePool(block);
    for (void* block : settings)
        if (block != nullptr) FreeNonPaged(block);
}

// One kind of misuse: a label for the trace, a captureless lambda that commits the misuse, and
// text that the first reported violation must contain.
struct MisuseCase {
    const char* name;
    void (*misuse)();
    const char* reported;
};

const MisuseCase kMisuses[] = {
    {"double free",
     [] {
         void* block = ExAllocatePoolWithTag(NonPagedPool, 32, kTestTag);
         ExFreePool(block);
         // The second free of the same block is the one reported, naming the block's size and tag.
         ExFreePool(block);
     },
     "already freed: a double free of 32 bytes tag 'Test'"},
    {"foreign pointer",
     [] {
         static int not_pool;
         // The address of a static int lies outside every pool block.
         ExFreePool(&not_pool);
     },
     "which is not a pool block"},
    {"free of NULL", [] { ExFreePool(nullptr); }, "ExFreePool of NULL"},
    {"tag mismatch",
     [] {
         void* block = ExAllocatePoolWithTag(NonPagedPool, 32, kTestTag);
         // The expected text names the tag passed to the free first, then the tag the block really
         // has.
         ExFreePoolWithTag(block, kDriverPoolTag);
     },
     "with tag 'XTKP', but the block has tag 'Test'"},
    {"paged allocation at DISPATCH_LEVEL",
     [] {
         host::IrqlScope dispatch(DISPATCH_LEVEL);
         ExFreePool(ExAllocatePoolWithTag(PagedPool, 8, kTestTag));
     },
     "ExAllocatePoolWithTag of paged pool at IRQL 2"},
    {"paged free at DISPATCH_LEVEL",
     [] {
         // The block is allocated at PASSIVE_LEVEL, before the scope raises the level, so only the
         // free is at fault.
         void* block = ExAllocatePoolWithTag(PagedPool, 8, kTestTag);
         host::IrqlScope dispatch(DISPATCH_LEVEL);
         ExFreePool(block);
     },
     "ExFreePool of paged pool at IRQL 2"},
    {"pool above DISPATCH_LEVEL",
     [] {
         // Level 5 is above DISPATCH_LEVEL, where even a nonpaged allocation is reported.
         host::IrqlScope device_level(5);
         ExFreePool(ExAllocatePoolWithTag(NonPagedPool, 8, kTestTag));
     },
     "ExAllocatePoolWithTag at IRQL 5, above DISPATCH_LEVEL"},
};

TEST_F(PoolTest, MisuseIsReportedWhereItHappens) {
    for (const MisuseCase& misuse : kMisuses) {
        SCOPED_TRACE(misuse.name);
        CollectViolations();
        misuse.misuse();
        // Each case collects and takes its own violations, so one case's reports do not leak into
        // the next; only the first violation is checked.
        std::vector<std::string> violations = TakeViolations();
        ASSERT_FALSE(violations.empty());
        EXPECT_EQ(violations[0].rfind("pool: ", 0), 0u) << violations[0];
        EXPECT_NE(violations[0].find(misuse.reported), std::string::npos) << violations[0];
        EXPECT_NE(violations[0].find(" at "), std::string::npos) << "names the site";
    }
    EXPECT_EQ(pool().OutstandingBlocks(), 0u) << "a block freed with the wrong tag is still freed";
}

TEST_F(PoolTest, NonPagedPoolAtDispatchLevelIsFine) {
    host::IrqlScope dispatch(DISPATCH_LEVEL);
    // NonPagedPoolNx is nonpaged, so allocating and freeing it at DISPATCH_LEVEL is expected to
    // pass without a violation.
    void* block = ExAllocatePoolWithTag(NonPagedPoolNx, 8, kTestTag);
    ASSERT_NE(block, nullptr);
    ExFreePoolWithTag(block, kTestTag);
}

}  // namespace
