// Methods called without a data buffer answer the size of their smallest
// reply with STATUS_MORE_ENTRIES, before they look for their filter: event
// data like the GPNV methods. The platform answers such calls itself when an
// item asks for data, so the handlers are called here as it would call them.
#include <gtest/gtest.h>

#include "driver/pbda/events/eventing_methods.h"
#include "driver/pbda/gpnv/gpnv_methods.h"
#include "tests/support/host_test.h"

namespace {

struct SizeQuery {
    const char* method;
    PFNKSHANDLER handler;
    ULONG_PTR size;
};

class PbdaSizeQueryTest : public HostTest {};

TEST_F(PbdaSizeQueryTest, WithoutABufferEachMethodAnswersTheSizeOfItsSmallestReply) {
    const SizeQuery queries[] = {
        {"event data", EventDataMethod, 32},
        {"GPNV get value", GPNVGetValue, 12},
        {"GPNV set value", GPNVSetValue, 4},
        {"GPNV name from index", GPNVNameFromIndex, 12},
        {"GPNV get value update name", GPNVGetValueUpdateName, 12},
    };
    for (const SizeQuery& query : queries) {
        SCOPED_TRACE(query.method);
        PIRP irp = IoAllocateIrp(1, FALSE);
        IoSetNextIrpStackLocation(irp);
        KSMETHOD method{};
        method.Flags = KSMETHOD_TYPE_SEND;
        EXPECT_EQ(query.handler(irp, &method, nullptr), STATUS_MORE_ENTRIES);
        EXPECT_EQ(irp->IoStatus.Information, query.size);
        IoFreeIrp(irp);
    }
}

}  // namespace
