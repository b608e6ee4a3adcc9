// Ending requests early: aborting a pipe, cancelling one request, and a
// request that arrives already cancelled. Each request completes exactly once.
#include "tests/host/usb/usb_bus_fixture.h"

namespace usb_test {
namespace {

using host::usb::TransferKind;

TEST_F(UsbBusTest, AbortCompletesEveryReadOfThePipeCancelledBeforeItself) {
    Plug();
    Configure();
    uint8_t buffers[4][512];
    std::vector<URB> urbs;
    // Each UrbRequest keeps &urbs.back(), so the vector must never reallocate; reserving all four
    // slots keeps those pointers valid.
    urbs.reserve(4);
    std::vector<std::unique_ptr<UrbRequest>> reads;
    for (int i = 0; i < 3; ++i) {
        urbs.push_back(BulkUrb(Pipe(kBulkIn), true, buffers[i], 512));
        reads.push_back(std::make_unique<UrbRequest>(pdo_, &urbs.back()));
        EXPECT_EQ(reads.back()->Send(), STATUS_PENDING);
    }
    urbs.push_back(BulkUrb(Pipe(kInterruptIn), true, buffers[3], 64));
    UrbRequest other(pdo_, &urbs.back());
    EXPECT_EQ(other.Send(), STATUS_PENDING);

    // Aborting the bulk IN pipe must cancel exactly the three reads on it, each at DISPATCH_LEVEL.
    // The abort itself completes no earlier than the last of them, and the interrupt read on the
    // other pipe stays pending.
    URB abort = PipeUrb(URB_FUNCTION_ABORT_PIPE, Pipe(kBulkIn));
    UrbRequest aborting(pdo_, &abort);
    aborting.Send();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(reads[i]->done());
        EXPECT_EQ(reads[i]->status(), STATUS_CANCELLED);
        EXPECT_EQ(urbs[i].UrbHeader.Status, USBD_STATUS_CANCELED);
        EXPECT_EQ(urbs[i].UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
        EXPECT_EQ(reads[i]->completion_irql(), DISPATCH_LEVEL);
    }
    EXPECT_EQ(device_->cancelled.size(), 3u);
    ASSERT_TRUE(aborting.Wait());
    EXPECT_EQ(aborting.status(), STATUS_SUCCESS);
    EXPECT_GE(aborting.completed_at(), reads[2]->completed_at());
    EXPECT_FALSE(other.done()) << "an abort reaches only its own pipe";

    // Data the device sends later goes to the next read, not to a cancelled one.
    device_->QueueIn(kBulkIn, {7});
    // The byte queued after the abort must not reach any cancelled read, so read 0 still shows
    // exactly one completion.
    EXPECT_EQ(reads[0]->completions(), 1);
    URB abort_other = PipeUrb(URB_FUNCTION_ABORT_PIPE, Pipe(kInterruptIn));
    // Aborting the interrupt pipe now finishes the last pending read, and the bus trace ends with
    // that abort on kInterruptIn.
    EXPECT_EQ(SubmitAndWait(pdo_, &abort_other), STATUS_SUCCESS);
    EXPECT_EQ(other.status(), STATUS_CANCELLED);

    std::vector<host::usb::TraceEntry> trace = bus().Trace();
    EXPECT_EQ(trace.back().kind, TransferKind::Abort);
    EXPECT_EQ(trace.back().endpoint, kInterruptIn);
}

// A reset on a configured pipe completes successfully at both the IRP level and the URB level.
TEST_F(UsbBusTest, ResetPipeSucceeds) {
    Plug();
    Configure();
    URB reset = PipeUrb(URB_FUNCTION_RESET_PIPE, Pipe(kBulkIn));
    EXPECT_EQ(SubmitAndWait(pdo_, &reset), STATUS_SUCCESS);
    EXPECT_EQ(reset.UrbHeader.Status, USBD_STATUS_SUCCESS);
}

// The read is left pending past a millisecond of host time, so it has already reached the device.
// The cancel must then withdraw it there too: the device logs the id of its only submission as
// cancelled.
TEST_F(UsbBusTest, IoCancelIrpTakesAPendingReadAwayFromTheDevice) {
    Plug();
    Configure();
    uint8_t buffer[512];
    URB in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    UrbRequest read(pdo_, &in);
    EXPECT_EQ(read.Send(), STATUS_PENDING);
    clock().AdvanceBy(host::Milliseconds(1));
    EXPECT_FALSE(read.done());

    EXPECT_TRUE(IoCancelIrp(read.irp()));
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.status(), STATUS_CANCELLED);
    EXPECT_EQ(in.UrbHeader.Status, USBD_STATUS_CANCELED);
    ASSERT_EQ(device_->cancelled.size(), 1u);
    EXPECT_EQ(device_->cancelled[0], device_->submitted[0].id);
    EXPECT_EQ(bus().PendingRequests(), 0u);
    // Nothing is left to cancel.
    EXPECT_FALSE(IoCancelIrp(read.irp()));

    // A device that had not seen the withdrawal answers anyway: the answer
    // goes nowhere and the request stays completed once.
    host::usb::TransferResult late;
    late.in_data = {1, 2, 3};
    // The device completes the withdrawn id as if it never saw the cancel; the bus must drop this
    // answer rather than complete the IRP again.
    device_->port()->Complete(device_->submitted[0].id, late);
    clock().AdvanceBy(host::Milliseconds(1));
    EXPECT_EQ(read.completions(), 1);
    EXPECT_EQ(bus().DataTransfers(kBulkIn).size(), 1u);
}

// The device has answered, but the completion is still in transit when the cancel lands. The
// cancel wins: one completion, STATUS_CANCELLED, and no data copied.
TEST_F(UsbBusTest, ACancelDuringTheWireLatencyWinsOnceOverTheDevicesAnswer) {
    Plug();
    Configure();
    uint8_t buffer[512] = {};
    URB in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    UrbRequest read(pdo_, &in);
    read.Send();
    device_->QueueIn(kBulkIn, {1, 2, 3});  // answered; the completion is on its way
    EXPECT_TRUE(IoCancelIrp(read.irp()));
    clock().AdvanceBy(host::Milliseconds(1));
    EXPECT_EQ(read.completions(), 1);
    EXPECT_EQ(read.status(), STATUS_CANCELLED);
    EXPECT_EQ(buffer[0], 0) << "a cancelled read got data";
    // The device is not told of a cancel for a transfer it has already answered, so its cancelled
    // list stays empty.
    EXPECT_TRUE(device_->cancelled.empty()) << "the device had answered already";
}

TEST_F(UsbBusTest, ARequestThatArrivesCancelledCompletesAtOnce) {
    Plug();
    Configure();
    uint8_t buffer[512];
    URB in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    UrbRequest read(pdo_, &in);
    // Setting Cancel before Send means the bus must complete the request synchronously with
    // STATUS_CANCELLED, and the device never receives it.
    read.irp()->Cancel = TRUE;
    EXPECT_EQ(read.Send(), STATUS_CANCELLED);
    EXPECT_TRUE(read.done());
    EXPECT_EQ(in.UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_TRUE(device_->submitted.empty());
}

// A control request for the device descriptor is cancelled while it waits out the control latency.
// Advancing the clock afterwards must not deliver a second completion, and the buffer stays zero.
TEST_F(UsbBusTest, ADescriptorRequestCanBeCancelledWhileItWaits) {
    Plug();
    uint8_t buffer[18] = {};
    URB get = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, buffer, sizeof buffer);
    UrbRequest request(pdo_, &get);
    EXPECT_EQ(request.Send(), STATUS_PENDING);
    EXPECT_TRUE(IoCancelIrp(request.irp()));
    EXPECT_EQ(request.status(), STATUS_CANCELLED);
    clock().AdvanceBy(host::Milliseconds(1));
    EXPECT_EQ(request.completions(), 1);
    EXPECT_EQ(buffer[0], 0);
}

}  // namespace
}  // namespace usb_test
