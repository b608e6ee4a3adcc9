// Both filter descriptors offer the eventing, debug and GPNV method sets after
// the change-transaction and topology sets, with the sizes, types and item
// order the media center's requests are checked against.
#include <gtest/gtest.h>

#include "driver/filter/filter_descriptors.h"

namespace {

struct ItemRow {
    ULONG id;
    ULONG min_method;
    ULONG min_data;
    ULONG flags;
};

// The expected contents of one method set: its GUID and its items, in the order the table must
// list them.
struct SetRow {
    const GUID* set;
    std::vector<ItemRow> items;
};

// The flags of the eventing and debug items that both take input and return data.
constexpr ULONG kModifySource = KSMETHOD_TYPE_MODIFY | KSMETHOD_TYPE_SOURCE;

TEST(PbdaMethodSetsTest, BothDescriptorsCarryTheFiveMethodSets) {
    // Row s is checked against MethodSets[s], so the sets must appear in exactly this order.
    // Within the debug set, item 1 is expected before item 0.
    const SetRow rows[] = {
        {&KSMETHODSETID_BdaChangeSync,
         {{0, 24, 0, 0}, {1, 24, 0, 0}, {2, 24, 0, 0}, {3, 24, 0, KSMETHOD_TYPE_READ}}},
        {&KSMETHODSETID_BdaDeviceConfiguration, {{2, 32, 0, KSMETHOD_TYPE_WRITE}}},
        {&KSMETHODSETID_BdaEventing, {{0, 24, 32, kModifySource}, {1, 32, 4, kModifySource}}},
        {&KSMETHODSETID_BdaDebug, {{1, 24, 0, KSMETHOD_TYPE_MODIFY}, {0, 40, 4, kModifySource}}},
        {&KSMETHODSETID_BdaGPNVService,
         {{0, 48, 12, 7}, {1, 56, 4, 7}, {2, 32, 12, 7}, {3, 24, 12, 7}}},
    };
    // The initial and the template descriptor must carry the same method tables.
    for (const KSFILTER_DESCRIPTOR* descriptor :
         {&InitialFilterDescriptor, &TemplateFilterDescriptor}) {
        const KSAUTOMATION_TABLE* table = descriptor->AutomationTable;
        ASSERT_EQ(table->MethodSetsCount, 5u);
        // MethodItem is indexed as an array of KSMETHOD_ITEM below, which only holds if the item
        // size matches.
        ASSERT_EQ(table->MethodItemSize, sizeof(KSMETHOD_ITEM));
        for (ULONG s = 0; s < 5; ++s) {
            SCOPED_TRACE(s);
            const KSMETHOD_SET& set = table->MethodSets[s];
            EXPECT_TRUE(IsEqualGUID(*set.Set, *rows[s].set));
            // The ASSERT ends this set before the inner loop could index past the end of
            // rows[s].items.
            ASSERT_EQ(set.MethodsCount, rows[s].items.size());
            for (ULONG i = 0; i < set.MethodsCount; ++i) {
                const KSMETHOD_ITEM& item = set.MethodItem[i];
                const ItemRow& row = rows[s].items[i];
                EXPECT_EQ(item.MethodId, row.id);
                // Only checks that a handler is present; which handler it is goes unchecked.
                EXPECT_NE(item.MethodHandler, nullptr);
                EXPECT_EQ(item.MinMethod, row.min_method);
                EXPECT_EQ(item.MinData, row.min_data);
                EXPECT_EQ(item.Flags, row.flags);
            }
        }
    }
}

}  // namespace
