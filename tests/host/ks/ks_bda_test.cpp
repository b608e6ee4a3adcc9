// The BDA support library's per-filter services reached through the driver's
// method handlers: the change transaction and CREATE_TOPOLOGY.
#include "tests/host/ks/ks_graph_fixture.h"

namespace {

using host::ks::FilterHandle;
using host::ks::IoResult;
using ks_stream::g_script;

// Reads the filter's BDA change state. The sentinel shows up in the comparison if the handler
// writes nothing. Callers expecting failure pass the status, and the returned value is then
// unused.
ULONG ChangeState(const FilterHandle& filter, NTSTATUS expected = STATUS_SUCCESS) {
    ULONG state = 0xFFFF;
    IoResult got = filter.Method(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE,
                                 KSMETHOD_TYPE_READ, &state, sizeof state);
    EXPECT_EQ(got.status, expected);
    return state;
}

// A change method carries no data, so no buffer is passed.
NTSTATUS Change(const FilterHandle& filter, ULONG method) {
    return filter.Method(KSMETHODSETID_BdaChangeSync, method, KSMETHOD_TYPE_NONE, nullptr, 0)
        .status;
}

TEST_F(KsGraphTest, ChangesArePendingFromStartUntilCommitAndCheckChangesNothing) {
    FilterHandle filter = OpenFilter();
    FilterHandle other = OpenFilter();
    EXPECT_EQ(ChangeState(filter), BDA_CHANGES_COMPLETE);
    // Between start and commit the state reads pending. Check leaves it pending, and a commit with
    // nothing pending still succeeds.
    EXPECT_EQ(Change(filter, KSMETHOD_BDA_START_CHANGES), STATUS_SUCCESS);
    EXPECT_EQ(ChangeState(filter), BDA_CHANGES_PENDING);
    EXPECT_EQ(ChangeState(other), BDA_CHANGES_COMPLETE) << "each filter has its own";
    EXPECT_EQ(Change(filter, KSMETHOD_BDA_CHECK_CHANGES), STATUS_SUCCESS);
    EXPECT_EQ(ChangeState(filter), BDA_CHANGES_PENDING);
    EXPECT_EQ(Change(filter, KSMETHOD_BDA_COMMIT_CHANGES), STATUS_SUCCESS);
    EXPECT_EQ(ChangeState(filter), BDA_CHANGES_COMPLETE);
    EXPECT_EQ(Change(filter, KSMETHOD_BDA_COMMIT_CHANGES), STATUS_SUCCESS);
    EXPECT_EQ(ChangeState(filter), BDA_CHANGES_COMPLETE);
}

TEST_F(KsGraphTest, AHandlerMayAnswerTheSizeItselfWithAnInformationalStatus) {
    FilterHandle filter = OpenFilter();
    IoResult query = filter.Method(KSMETHODSETID_BdaChangeSync, KSMETHOD_BDA_GET_CHANGE_STATE,
                                   KSMETHOD_TYPE_READ, nullptr, 0);
    // A null buffer lets the handler answer the size itself. The size reaches the caller in bytes
    // even with an informational status.
    EXPECT_EQ(query.status, STATUS_MORE_ENTRIES);
    EXPECT_EQ(query.bytes, sizeof(ULONG)) << "the size stays, though no buffer holds it";
}

TEST_F(KsGraphTest, AFilterWithoutItsTemplateHasNoChangeTransaction) {
    // Without the template bound, the filter answers both the change methods and the state query
    // with STATUS_INVALID_DEVICE_REQUEST.
    g_script.bind_template = false;
    FilterHandle filter = OpenFilter();
    EXPECT_EQ(Change(filter, KSMETHOD_BDA_START_CHANGES), STATUS_INVALID_DEVICE_REQUEST);
    ChangeState(filter, STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(KsGraphTest, CreateTopologyAcceptsOnlyTheTemplatesPinPairing) {
    FilterHandle filter = OpenFilter();
    auto topology = [&](ULONG input, ULONG output, ULONG length = sizeof(KSM_BDA_PIN_PAIR)) {
        KSM_BDA_PIN_PAIR pair{};
        pair.Method.Set = KSMETHODSETID_BdaDeviceConfiguration;
        pair.Method.Id = KSMETHOD_BDA_CREATE_TOPOLOGY;
        pair.Method.Flags = KSMETHOD_TYPE_WRITE;
        pair.InputPinId = input;
        pair.OutputPinId = output;
        // Length defaults to the whole pin pair. The last call passes only the KSMETHOD header,
        // too short to carry the pin ids, and is refused on size.
        return filter.Request(IOCTL_KS_METHOD, &pair, length, nullptr, 0).status;
    };
    EXPECT_EQ(topology(0, 1), STATUS_SUCCESS);
    EXPECT_EQ(topology(0, 1), STATUS_SUCCESS) << "joining them again changes nothing";
    // Only input pin 0 joined to output pin 1 is accepted. The reversed order and a pin joined to
    // itself are refused.
    EXPECT_EQ(topology(1, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(topology(0, 0), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(topology(0, 1, sizeof(KSMETHOD)), STATUS_INVALID_BUFFER_SIZE);
}

}  // namespace
