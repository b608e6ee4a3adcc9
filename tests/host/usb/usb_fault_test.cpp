// Fault injection on the bus, and the verifier's view of transfers left
// pending at the end.
#include <algorithm>

#include "tests/host/usb/usb_bus_fixture.h"

namespace usb_test {
namespace {

using host::usb::TransferStatus;

// One case per injected bus status: name labels the instance, injected is the USBD status the bus
// writes into the URB, and status is the NTSTATUS the request must complete with.
struct FailCase {
    const char* name;
    USBD_STATUS injected;
    NTSTATUS status;
};

class FailNthTransferTest : public UsbBusTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(FailNthTransferTest, TheNthTransferFailsWithoutReachingTheDevice) {
    Plug();
    Configure();
    // Arms a fault on the second data transfer from now; the three writes below are the first,
    // second and third.
    bus().FailNthTransfer(2, GetParam().injected);
    std::vector<NTSTATUS> results;
    std::vector<host::VirtualTime> durations;
    for (uint8_t i = 1; i <= 3; ++i) {
        uint8_t data[1] = {i};
        URB out = BulkUrb(Pipe(kBulkOut), false, data, 1);
        const host::VirtualTime start = clock().Now();
        UrbRequest write(pdo_, &out);
        write.Send();
        write.Wait();
        results.push_back(write.status());
        durations.push_back(write.completed_at() - start);
        // Only the failed write is checked here: it carries the injected status and a length of 0,
        // since no bytes moved.
        if (i == 2) {
            EXPECT_EQ(out.UrbHeader.Status, GetParam().injected);
            EXPECT_EQ(out.UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
        }
    }
    EXPECT_EQ(results, (std::vector<NTSTATUS>{STATUS_SUCCESS, GetParam().status, STATUS_SUCCESS}));
    // The injected failure does not complete at once; it still takes the 125 µs wire latency.
    EXPECT_EQ(durations[1], host::Microseconds(125));
    // Payload 2 never reached the device, so the device holds only the first and third writes.
    EXPECT_EQ(device_->received, (std::vector<std::vector<uint8_t>>{{1}, {3}}));
}

// The lambda turns each case's name into the instance's suffix; DeviceGone is the only case mapped
// to STATUS_DEVICE_NOT_CONNECTED.
INSTANTIATE_TEST_SUITE_P(
    Statuses, FailNthTransferTest,
    ::testing::Values(FailCase{"Stall", USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL},
                      FailCase{"NotResponding", USBD_STATUS_DEV_NOT_RESPONDING,
                               STATUS_UNSUCCESSFUL},
                      FailCase{"DeviceGone", USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBusTest, OnlyDataTransfersCountTowardsTheNth) {
    Plug();
    // The fault is armed before Configure, whose control requests do not count, so it still lands
    // on the bulk read below.
    bus().FailNthTransfer(1, TransferStatus::Stall);
    Configure();  // control requests only
    device_->QueueIn(kBulkIn, {1});
    uint8_t buffer[8];
    URB in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    EXPECT_EQ(SubmitAndWait(pdo_, &in), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(in.UrbHeader.Status, USBD_STATUS_STALL_PID);
    // ClearFaults drops the fault just armed, so the next read goes through; the queued byte is
    // still there because the stalled read never reached the device.
    bus().FailNthTransfer(1, TransferStatus::NotResponding);
    bus().ClearFaults();
    in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    EXPECT_EQ(SubmitAndWait(pdo_, &in), STATUS_SUCCESS);
    EXPECT_EQ(buffer[0], 1);
}

TEST_F(UsbBusTest, AStalledTransferWaitsUntilItIsCancelled) {
    Plug();
    Configure();
    // The bus holds the first data transfer back instead of failing it: advancing the clock does
    // not complete it, and the device never sees it.
    bus().StallNthTransfer(1);
    uint8_t data[2] = {0x09, 0x00};
    URB out = BulkUrb(Pipe(kBulkOut), false, data, sizeof data);
    UrbRequest write(pdo_, &out);
    EXPECT_EQ(write.Send(), STATUS_PENDING);
    clock().AdvanceBy(host::Seconds(10));
    EXPECT_FALSE(write.done());
    EXPECT_TRUE(device_->submitted.empty());
    // Cancelling completes the IRP at once with STATUS_CANCELLED; because the bus was holding the
    // transfer, the device gets no Cancel call.
    EXPECT_TRUE(IoCancelIrp(write.irp()));
    EXPECT_EQ(write.status(), STATUS_CANCELLED);
    EXPECT_TRUE(device_->cancelled.empty()) << "the device never saw it";
}

TEST_F(UsbBusTest, ATransferStillPendingAtTheEndIsReported) {
    Plug();
    Configure();
    // Moves the clock to exactly 1.002 s, whatever time Configure took, so the time in the report
    // below is known.
    clock().AdvanceBy(host::Milliseconds(1002) - clock().Now());
    uint8_t buffer[512];
    URB in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    UrbRequest read(pdo_, &in);
    // No data is queued, so the read is still pending when FinalChecks runs.
    read.Send();

    std::vector<std::string> problems = host().verifier().FinalChecks();
    EXPECT_NE(std::find(problems.begin(), problems.end(),
                        "usb: bulk IN ep 0x81 of port 1 still pending since 1.002 s"),
              problems.end());
    // Cancelling ends the read, which empties the bus's outstanding list and lets the request's
    // destructor free its IRP.
    IoCancelIrp(read.irp());
    EXPECT_TRUE(bus().OutstandingReport().empty());
}

TEST_F(UsbBusTest, ADeviceThatSendsMoreThanAskedIsReportedAndCutToTheBuffer) {
    Plug();
    Configure();
    ExpectReports();
    // Ten bytes answer an eight-byte read: the length is capped at 8, and a single report names
    // both sizes.
    device_->QueueIn(kBulkIn, std::vector<uint8_t>(10, 0x5A));
    uint8_t buffer[8] = {};
    uint8_t guard = 0;
    URB in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    EXPECT_EQ(SubmitAndWait(pdo_, &in), STATUS_SUCCESS);
    EXPECT_EQ(in.UrbBulkOrInterruptTransfer.TransferBufferLength, 8u);
    EXPECT_EQ(guard, 0);
    std::vector<std::string> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("with 10 bytes, more than the 8 asked for"), std::string::npos);
}

}  // namespace
}  // namespace usb_test
