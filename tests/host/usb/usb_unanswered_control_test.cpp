// A device whose firmware hung: its requests on endpoint 0 get no answer and
// stay pending, as data transfers do, until the caller cancels them or the
// device leaves the bus. Each ends exactly once.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/host/usb/usb_bus_fixture.h"

namespace usb_test {
namespace {

using host::usb::TransferKind;

// Tests that control requests on endpoint 0 to a device that has stopped answering stay pending,
// and then end exactly once. While pending, the bus counts each one and the verifier reports it,
// but it is not traced. ControlRequest owns the buffers its URB points into. Its URB is either a
// device-descriptor request or a select-configuration request for alternate 1 of the test
// configuration. Each case sets the kind, whether IoCancelIrp or detaching the port ends the
// request, and the statuses and verifier line expected. A second test sends the cancel while the
// bus is asking the device, when no cancel routine is set.
enum class Ending { Cancel, Departure };

// A request on endpoint 0 with the buffers its URB points into.
class ControlRequest {
  public:
    // Copying is deleted because the descriptor URB points into answer_ and the select URB points
    // into configuration_. The object must stay alive until the request has ended.
    explicit ControlRequest(TransferKind kind) : kind_(kind) {
        if (kind == TransferKind::Descriptor) {
            descriptor_ = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, answer_, sizeof answer_);
            return;
        }
        // Kept as a member because the select URB's ConfigurationDescriptor points into these
        // bytes rather than into a copy.
        configuration_ = TestConfigurationDescriptor();
        auto* configuration =
            reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration_.data());
        // Only the first entry is filled, and the zeroed second entry ends the interface list.
        USBD_INTERFACE_LIST_ENTRY list[2] = {};
        // Each -1 matches anything, so this finds the interface with alternate setting 1.
        list[0].InterfaceDescriptor =
            USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, 1, -1, -1, -1);
        // The URB comes from the pool as a single block, and the destructor frees it.
        select_ = USBD_CreateConfigurationRequestEx(configuration, list);
    }
    ~ControlRequest() {
        if (select_ != nullptr) ExFreePool(select_);
    }
    ControlRequest(const ControlRequest&) = delete;
    ControlRequest& operator=(const ControlRequest&) = delete;

    // A descriptor request leaves select_ null, so a non-null select_ means the select URB.
    PURB urb() { return select_ != nullptr ? select_ : &descriptor_; }

    // Nothing the device might have said reached the caller's URB.
    void ExpectNoAnswerDelivered() {
        if (kind_ == TransferKind::Descriptor) {
            // A length of zero after the request ends means no bytes were reported transferred.
            EXPECT_EQ(descriptor_.UrbControlDescriptorRequest.TransferBufferLength, 0u);
            const uint8_t untouched[sizeof answer_] = {};
            EXPECT_EQ(std::memcmp(answer_, untouched, sizeof answer_), 0);
        } else {
            // A null handle shows that no configuration was selected.
            EXPECT_EQ(select_->UrbSelectConfiguration.ConfigurationHandle, nullptr);
        }
    }

  private:
    TransferKind kind_;
    uint8_t answer_[18] = {};
    URB descriptor_{};
    std::vector<uint8_t> configuration_;
    PURB select_ = nullptr;
};

struct UnansweredCase {
    const char* name;
    TransferKind kind;
    Ending ending;
    // Status of the IRP when it completes.
    NTSTATUS status;
    // USBD status left in the URB header.
    USBD_STATUS usbd_status;
    const char* report;  // the verifier's line while the request waits
};

class UnansweredControlTest : public UsbBusTest,
                              public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(UnansweredControlTest, WaitsUntilItIsEndedAndEndsOnce) {
    const UnansweredCase& c = GetParam();
    Plug();
    Configure();
    // Clears the device's control log, so the check at the end sees only this test's request.
    device_->control.clear();
    device_->StopAnsweringControl();
    // Moves the clock to exactly 2 s, which the verifier line prints as "since 2.000 s". For
    // example, if Configure left the clock at 0.3 s, this advances it by 1.7 s.
    clock().AdvanceBy(host::Seconds(2) - clock().Now());
    const host::VirtualTime sent = clock().Now();
    const size_t traced = bus().TraceSize();

    ControlRequest control(c.kind);
    UrbRequest request(pdo_, control.urb());
    EXPECT_EQ(request.Send(), STATUS_PENDING);
    // Ten virtual seconds pass without an answer, and the request must not time out on its own.
    clock().AdvanceBy(host::Seconds(10));
    ASSERT_FALSE(request.done());
    EXPECT_EQ(bus().PendingRequests(port_), 1u);
    EXPECT_EQ(bus().TraceSize(), traced) << "a request that has not ended is not traced";
    std::vector<std::string> problems = host().verifier().FinalChecks();
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.report), problems.end());

    // Both endings must complete the request at this same virtual time, without the clock moving.
    const host::VirtualTime ended = clock().Now();
    if (c.ending == Ending::Cancel) {
        EXPECT_TRUE(IoCancelIrp(request.irp()));
        EXPECT_TRUE(request.done()) << "a cancel ends the request at once";
    } else {
        bus().Detach(port_);
        // Runs the departure work the detach queued, without stepping past `ended`.
        clock().RunUntilIdle();
    }
    ASSERT_TRUE(request.done());
    EXPECT_EQ(request.status(), c.status);
    EXPECT_EQ(control.urb()->UrbHeader.Status, c.usbd_status);
    EXPECT_EQ(request.completed_at(), ended);
    EXPECT_EQ(request.completion_irql(), DISPATCH_LEVEL);
    control.ExpectNoAnswerDelivered();
    EXPECT_TRUE(device_->control.empty());
    EXPECT_EQ(bus().PendingRequests(), 0u);
    EXPECT_TRUE(bus().OutstandingReport().empty());

    std::vector<host::usb::TraceEntry> trace = bus().Trace();
    // Ending the request adds exactly one trace entry, stamped with its send and end times.
    ASSERT_EQ(trace.size(), traced + 1);
    EXPECT_EQ(trace.back().kind, c.kind);
    EXPECT_EQ(trace.back().status, c.status);
    EXPECT_EQ(trace.back().usbd_status, c.usbd_status);
    EXPECT_EQ(trace.back().submitted_ns, sent);
    EXPECT_EQ(trace.back().time_ns, ended);

    // Nothing that comes later ends it a second time.
    EXPECT_FALSE(IoCancelIrp(request.irp()));
    // After a cancel the device is still attached, so the test can send data to it and then detach
    // it. The completion count checked below must stay at 1 after that detach too.
    if (c.ending == Ending::Cancel) {
        // The device was asked nothing that changed it: the pipes of its
        // configuration still carry transfers.
        device_->QueueIn(kBulkIn, {7});
        uint8_t buffer[512] = {};
        URB in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
        EXPECT_EQ(SubmitAndWait(pdo_, &in), STATUS_SUCCESS);
        EXPECT_EQ(buffer[0], 7);
        bus().Detach(port_);
        clock().RunUntilIdle();
    }
    // Counts completions across every later event, including the detach in the cancel case.
    EXPECT_EQ(request.completions(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, UnansweredControlTest,
    ::testing::Values(UnansweredCase{"DescriptorCancelled", TransferKind::Descriptor,
                                     Ending::Cancel, STATUS_CANCELLED, USBD_STATUS_CANCELED,
                                     "usb: descriptor of port 1 still pending since 2.000 s"},
                      UnansweredCase{"DescriptorDeviceLeaves", TransferKind::Descriptor,
                                     Ending::Departure, STATUS_DEVICE_NOT_CONNECTED,
                                     USBD_STATUS_DEVICE_GONE,
                                     "usb: descriptor of port 1 still pending since 2.000 s"},
                      UnansweredCase{"SelectCancelled", TransferKind::Select, Ending::Cancel,
                                     STATUS_CANCELLED, USBD_STATUS_CANCELED,
                                     "usb: select of port 1 still pending since 2.000 s"},
                      UnansweredCase{"SelectDeviceLeaves", TransferKind::Select, Ending::Departure,
                                     STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE,
                                     "usb: select of port 1 still pending since 2.000 s"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBusTest, ACancelThatComesWhileTheDeviceIsAskedEndsTheRequestOnce) {
    Plug();
    device_->StopAnsweringControl();
    uint8_t answer[18] = {};
    URB get = DescriptorUrb(USB_DEVICE_DESCRIPTOR_TYPE, 0, answer, sizeof answer);
    UrbRequest request(pdo_, &get);
    // The bus holds the cancel routine while the device is asked, so this
    // cancel finds none; the bus must see it when it sets the routine again.
    device_->on_control = [&] { EXPECT_FALSE(IoCancelIrp(request.irp())); };
    EXPECT_EQ(request.Send(), STATUS_PENDING);
    // One second of virtual time lets the bus finish asking the device and notice the cancel.
    clock().AdvanceBy(host::Seconds(1));

    ASSERT_TRUE(request.done());
    EXPECT_EQ(request.status(), STATUS_CANCELLED);
    // The request ends once the bus has finished asking the device, not at the moment of the
    // cancel.
    EXPECT_EQ(request.completed_at(), bus().ControlLatency());
    EXPECT_EQ(request.completions(), 1);
    EXPECT_EQ(bus().PendingRequests(), 0u);
}

}  // namespace
}  // namespace usb_test
