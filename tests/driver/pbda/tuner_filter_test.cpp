/*
 * Checks the TunerFilter context that the filter's Create builds and its Close releases. Each open
 * filter gets its own context, tied to the one device, with three event managers that name it as
 * their owner. The GPNV table is filled at Create and changed by the device's GPNVConfig registry
 * value. Create is made to fail at each pool allocation in turn, and it must refuse the filter
 * with STATUS_INSUFFICIENT_RESOURCES. A context built by hand in unzeroed pool memory shows what
 * the constructors set up without Create's zeroing. The table mutex is checked as one that the
 * same thread can take twice.
 */
#include "driver/pbda/tuner_filter.h"

#include <new>
#include <string>

#include "driver/device/device_context.h"
#include "driver/filter/filter_dispatch.h"
#include "driver/support/driver_pool.h"
#include "host/kernel/pool.h"
#include "host/kernel/text.h"
#include "host/registry/registry.h"
#include "tests/driver/pbda/pbda_filter_fixture.h"

namespace {

// The same instance key as in the device fixture, where Create finds the GPNVConfig value.
const char kInstanceKey[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\PQXRTuner\\ROOT_MEDIA_0000";

using TunerFilterTest = PbdaFilterTest;

TEST_F(TunerFilterTest, EachFilterGetsAContextOfItsOwn) {
    NTSTATUS status = STATUS_PENDING;
    host::ks::FilterHandle first = OpenFilter(&status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    host::ks::FilterHandle second = OpenFilter(&status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    TunerFilter* a = Context(first);
    TunerFilter* b = Context(second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    for (TunerFilter* context : {a, b}) {
        EXPECT_EQ(context->Device, ks_device()) << "both filters lead to the one device";
        EXPECT_EQ(context->m_FilterEventsManager.Owner, context);
        EXPECT_EQ(context->m_FilterDebugEventsManager.Owner, context);
        EXPECT_EQ(context->m_FilterGPNVEventsManager.Owner, context);
        EXPECT_EQ(context->m_FilterEventsManager.m_bEnabled, FALSE);
        EXPECT_EQ(context->EventEntry, nullptr);
        EXPECT_EQ(context->Generating, 0u);
        EXPECT_EQ(context->NextEventId, 0u);
        EXPECT_EQ(context->m_MmiEventSequence, 0u);
        // GenerationDone starts unsignalled.
        EXPECT_EQ(KeReadStateEvent(&context->GenerationDone), 0);
        // With no GPNVConfig set, Create fills these table entries with their default name and
        // value.
        EXPECT_EQ(host::WideToUtf8(context->m_GPNVTable[21].Name), "PBDA:/NV/Method/System Setup");
        EXPECT_EQ(host::WideToUtf8(context->m_GPNVTable[14].Value), "47891");
    }
    first.Close();
    second.Close();
    // After both closes, only the DeviceContext from DeviceAdd is still outstanding under the
    // driver's pool tag.
    EXPECT_EQ(host().pool().OutstandingBytes(host::MakeTag("XTKP")), sizeof(DeviceContext))
        << "Close leaves nothing of the filter behind";
}

// The filter's Create zeroes the context's memory first; its constructors
// still owe every member a start of their own, here in memory as the pool
// hands it out.
TEST_F(TunerFilterTest, AContextBuiltInUnzeroedMemoryStartsWithItsManagersEmptyAndLevelZero) {
    PVOID block = AllocateNonPaged(sizeof(TunerFilter));
    ASSERT_NE(block, nullptr);
    // The last byte still holds the host's fresh-pool fill, so the memory was not zeroed before
    // placement new.
    ASSERT_EQ(static_cast<uint8_t*>(block)[sizeof(TunerFilter) - 1], host::kFreshPoolFill);
    TunerFilter* context = new (block) TunerFilter();
    EXPECT_EQ(context->m_FilterDebugEventsManager.DebugLevel, 0);
    for (EventManager* manager :
         {static_cast<EventManager*>(&context->m_FilterEventsManager),
          static_cast<EventManager*>(&context->m_FilterDebugEventsManager),
          static_cast<EventManager*>(&context->m_FilterGPNVEventsManager)}) {
        EXPECT_EQ(manager->Signalled, 0u);
        EXPECT_EQ(manager->Owner, nullptr);
        EXPECT_EQ(manager->m_bEnabled, FALSE);
        EXPECT_TRUE(IsListEmpty(&manager->PendingQueue));
        EXPECT_TRUE(IsListEmpty(&manager->SignalledQueue));
    }
    // Placement new bypasses delete, so the destructor is called by hand before the block is
    // freed.
    context->~TunerFilter();
    FreeNonPaged(block);
}

TEST_F(TunerFilterTest, CreateAppliesTheDevicesGPNVConfig) {
    // GPNVConfig "0" swaps entries 21 and 22 to their UnUsed names.
    host().registry().SetString(kInstanceKey, "GPNVConfig", "0");
    host::ks::FilterHandle filter = OpenFilter();
    ASSERT_NE(Context(filter), nullptr);
    EXPECT_EQ(host::WideToUtf8(Context(filter)->m_GPNVTable[21].Name),
              "PBDA:/NV/Method/UnUsed Setup");
    EXPECT_EQ(host::WideToUtf8(Context(filter)->m_GPNVTable[22].Name),
              "PBDA:/NV/Method/UnUsed Diagnostics");
}

// Wherever the pool runs dry during Create, the filter is refused and
// nothing of its context remains (the test ends with the leak check).
TEST_F(TunerFilterTest, CreateFailsCleanlyAtEveryAllocation) {
    int refused = 0;
    // n rises until an open succeeds. Each earlier n fails the nth allocation of that open, and
    // 199 bounds the loop.
    for (uint64_t n = 1; n < 200; ++n) {
        SCOPED_TRACE(n);
        host().pool().FailNthAllocation(n);
        NTSTATUS status = STATUS_PENDING;
        host::ks::FilterHandle filter = OpenFilter(&status);
        // The faults are cleared before the handle is checked and destroyed, so only the open
        // itself meets the failure.
        host().pool().ClearFaults();
        if (NT_SUCCESS(status)) break;
        EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
        EXPECT_FALSE(filter.IsOpen());
        ++refused;
    }
    // At least 61 distinct failure points: one for the context and one for each of the 60 table
    // strings.
    EXPECT_GE(refused, 61) << "the context and each of the table's 60 strings";
}

TEST_F(TunerFilterTest, ClosingAFilterWithoutContextDoesNothing) {
    KSFILTER bare{};
    // Closing a KSFILTER with no context returns success. GetTunerFilter returns null for both a
    // bare filter and a null pointer.
    EXPECT_EQ(TunerFilterClose(&bare, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(GetTunerFilter(&bare), nullptr);
    EXPECT_EQ(GetTunerFilter(nullptr), nullptr);
}

TEST_F(TunerFilterTest, TheTableMutexIsTakenAndGivenBack) {
    host::ks::FilterHandle filter = OpenFilter();
    TunerFilter* context = Context(filter);
    ASSERT_NE(context, nullptr);
    // KeReadStateMutex gives 1 while the mutex is free and 0 once it is held.
    EXPECT_EQ(KeReadStateMutex(&context->TableMutex), 1);
    AcquireTableMutex(context);
    EXPECT_EQ(KeReadStateMutex(&context->TableMutex), 0);
    AcquireTableMutex(context);  // a handler that calls another may take it again
    ReleaseTableMutex(context);
    // Two acquisitions need two releases before the mutex is free again.
    ReleaseTableMutex(context);
    EXPECT_EQ(KeReadStateMutex(&context->TableMutex), 1);
}

}  // namespace
