// A device leaving the bus: surprise removal, re-enumeration, and what
// happens to the requests and the device's own activity.
#include "host/io/io_manager.h"
#include "tests/host/usb/usb_bus_fixture.h"

namespace usb_test {
namespace {

using host::usb::TransferKind;

// The on_left hook checks, at the moment the listener hears of the departure, that the pending
// read has already completed.
TEST_F(UsbBusTest, SurpriseRemovalEndsPendingRequestsBeforeTheListenerHears) {
    Plug();
    Configure();
    uint8_t buffer[512];
    URB in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    UrbRequest read(pdo_, &in);
    read.Send();
    listener_.on_left = [&](PDEVICE_OBJECT) {
        EXPECT_TRUE(read.done()) << "the listener heard before the requests ended";
    };

    // Detach marks the device and the port as gone at once, but failing the pending requests and
    // telling the listener are queued as PnP events that run only when the clock runs.
    bus().Detach(port_);
    EXPECT_TRUE(device_->detached);
    EXPECT_FALSE(bus().IsPresent(port_));
    EXPECT_TRUE(bus().PnpEventsPending());
    clock().RunUntilIdle();
    EXPECT_FALSE(bus().PnpEventsPending());
    ASSERT_TRUE(read.done());
    // The bus maps USBD_STATUS_DEVICE_GONE in the URB to STATUS_DEVICE_NOT_CONNECTED on the IRP.
    EXPECT_EQ(read.status(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(in.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"arrived 1", "left 1"}));
    EXPECT_EQ(listener_.left[0], pdo_);

    // The PDO stays until the PnP side lets it go; requests fail at once.
    URB again = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    // A request sent to the departed PDO fails synchronously from Send instead of going pending.
    UrbRequest late(pdo_, &again);
    EXPECT_EQ(late.Send(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(again.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(bus().PortOf(pdo_), port_);

    // RemovalDone deletes exactly one device object, the PDO; after that PortOf no longer finds it
    // and returns 0.
    size_t objects = host::LiveDeviceObjects();
    bus().RemovalDone(pdo_);
    listener_.left.clear();
    EXPECT_EQ(host::LiveDeviceObjects(), objects - 1);
    EXPECT_EQ(bus().PortOf(pdo_), 0u);
}

TEST_F(UsbBusTest, SurpriseRemovalAtAGivenTime) {
    Plug();
    Configure();
    uint8_t buffer[64];
    URB in = BulkUrb(Pipe(kInterruptIn), true, buffer, sizeof buffer);
    UrbRequest read(pdo_, &in);
    read.Send();
    // Removal is scheduled 20 ms ahead. At 19 ms the read is still pending; after 21 ms it has
    // completed at exactly the scheduled time, not at the end of the advance.
    const host::VirtualTime when = clock().Now() + host::Milliseconds(20);
    bus().SurpriseRemoveAt(port_, when);
    clock().AdvanceBy(host::Milliseconds(19));
    EXPECT_FALSE(read.done());
    clock().AdvanceBy(host::Milliseconds(2));
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.status(), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(read.completed_at(), when);
}

TEST_F(UsbBusTest, ADeviceThatLeavesHasItsOwnScheduledActivityCancelled) {
    Plug();
    // The 1 ms callback is cancelled by its id before it is due, and the 5 ms one is still pending
    // when the device leaves at 2 ms; ran staying 0 shows both were dropped.
    int ran = 0;
    device_->port()->Schedule(
        host::Milliseconds(5), [&] { ++ran; }, "test device report");
    uint64_t kept = device_->port()->Schedule(
        host::Milliseconds(1), [&] { ran += 10; }, "kept");
    device_->port()->CancelScheduled(kept);
    clock().AdvanceBy(host::Milliseconds(2));
    bus().Detach(port_);
    clock().AdvanceBy(host::Milliseconds(10));
    EXPECT_EQ(ran, 0);
}

TEST_F(UsbBusTest, ReenumerationReplacesTheDeviceOnTheSamePortAfterTheDelay) {
    Plug(host::usb::BusSpeed::High, 0x5D2E, 0x0B41);
    Configure();
    TestDevice* cold = device_;
    // The replacement has the same vendor but product 0x0B42, and takes over the port 5 ms after
    // the next OUT transfer is answered.
    cold->ReenumerateAfterNextOut(std::make_unique<TestDevice>(0x5D2E, 0x0B42),
                                  host::Milliseconds(5));
    uint8_t last_chunk[3] = {0xA0, 0x01, 0x02};
    URB out = BulkUrb(Pipe(kBulkOut), false, last_chunk, sizeof last_chunk);
    UrbRequest write(pdo_, &out);
    write.Send();
    const host::VirtualTime left_at = clock().Now();
    // Runs the OUT answer, the departure and the delayed arrival; the clock stops exactly 5 ms
    // after the write was sent.
    clock().RunUntilIdle();

    // What the device acknowledged before it left still reaches the caller.
    ASSERT_TRUE(write.done());
    EXPECT_EQ(write.status(), STATUS_SUCCESS);
    EXPECT_TRUE(cold->detached);
    // Port 1 reports a departure followed by a second arrival, and the new PDO is a different
    // object.
    EXPECT_EQ(listener_.events, (std::vector<std::string>{"arrived 1", "left 1", "arrived 1"}));
    ASSERT_EQ(listener_.arrived.size(), 2u);
    PDEVICE_OBJECT warm_pdo = listener_.arrived[1];
    EXPECT_NE(warm_pdo, pdo_);
    EXPECT_EQ(bus().Pdo(port_), warm_pdo);
    // The instance path carries the new product id and the port number.
    EXPECT_EQ(host::InstancePath(warm_pdo), "USB\\VID_5D2E&PID_0B42\\1");
    EXPECT_EQ(clock().Now(), left_at + host::Milliseconds(5));
    // The old PDO lives on until its removal is done.
    EXPECT_EQ(bus().PortOf(pdo_), port_);

    // The warm device starts unconfigured: the old pipes are not its own.
    ExpectReports();
    uint8_t buffer[64];
    // A pipe handle from the old device's configuration is refused on the new PDO with
    // STATUS_INVALID_PARAMETER, and one report is made.
    URB stale = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    EXPECT_EQ(SubmitAndWait(warm_pdo, &stale), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(TakeReports().size(), 1u);
}

// Devices plugged while no listener is set are announced in port order as soon as one is set; the
// fixture's listener is put back afterwards.
TEST_F(UsbBusTest, AListenerSetLaterHearsOfTheDevicesAlreadyPresent) {
    bus().SetListener(nullptr);
    Plug();
    Plug();
    RecordingListener late;
    bus().SetListener(&late);
    EXPECT_EQ(late.events, (std::vector<std::string>{"arrived 1", "arrived 2"}));
    bus().SetListener(&listener_);
}

// With no listener to hold the PDO, the departed PDO is deleted as soon as the PnP events run,
// without waiting for RemovalDone.
TEST_F(UsbBusTest, WithoutAListenerADepartedDeviceIsDeletedAtOnce) {
    bus().SetListener(nullptr);
    Plug();
    size_t objects = host::LiveDeviceObjects();
    bus().Detach(port_);
    clock().RunUntilIdle();
    EXPECT_EQ(host::LiveDeviceObjects(), objects - 1);
    EXPECT_EQ(bus().PortOf(pdo_), 0u);
}

}  // namespace
}  // namespace usb_test
