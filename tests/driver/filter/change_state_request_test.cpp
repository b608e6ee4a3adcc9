// The change-state method's refusal of a buffer too small to hold the state,
// which needs no filter: nothing written, and the size it needs.
#include <gtest/gtest.h>

#include <vector>

#include "driver/filter/change_sync.h"
#include "tests/support/host_test.h"

namespace {

class ChangeStateRequestTest : public HostTest {
  protected:
    // A method request as kernel streaming hands it over: the caller's output
    // length in the current stack location.
    NTSTATUS Call(void* data, ULONG length, ULONG_PTR* information) {
        PIRP irp = IoAllocateIrp(1, FALSE);
        IoSetNextIrpStackLocation(irp);
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength = length;
        KSMETHOD method{};
        method.Set = KSMETHODSETID_BdaChangeSync;
        method.Id = KSMETHOD_BDA_GET_CHANGE_STATE;
        method.Flags = KSMETHOD_TYPE_READ;
        NTSTATUS status = GetChangeState(irp, &method, data);
        *information = irp->IoStatus.Information;
        IoFreeIrp(irp);
        return status;
    }
};

TEST_F(ChangeStateRequestTest, ABufferShorterThanTheStateIsRefusedUntouched) {
    for (ULONG length = 1; length < sizeof(ULONG); ++length) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> buffer(sizeof(ULONG), 0xEE);
        ULONG_PTR information = 0;
        EXPECT_EQ(Call(buffer.data(), length, &information), STATUS_BUFFER_TOO_SMALL);
        EXPECT_EQ(information, sizeof(ULONG));
        EXPECT_EQ(buffer, std::vector<uint8_t>(sizeof(ULONG), 0xEE));
    }
}

}  // namespace
