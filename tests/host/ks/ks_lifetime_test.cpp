// Lifetimes across the client, kernel streaming and PnP: plug-and-play work
// never runs inside a handler's wait, a removed device gets Remove only after
// its last filter handle closes, a filter closes after the pins created on it,
// and a failed create or a forgotten handle leaves nothing behind.
#include <algorithm>

#include "host/kernel/pool.h"
#include "tests/host/ks/ks_graph_fixture.h"

namespace {

using host::ks::FilterHandle;
using host::ks::IoResult;
using host::ks::PinHandle;
using ks_stream::g_script;

// KsGetDevice leads from the device, its factory, a filter and a pin to the same device. It gives
// nullptr for a pointer that is not a KS object, such as g_script.
TEST_F(KsGraphTest, EveryObjectLeadsToItsDeviceAndFileObjectsToTheirObject) {
    FilterHandle filter = OpenFilter();
    PinHandle pin = Transport(filter);
    EXPECT_EQ(Log().front(), "filter Create at 0");
    PKSDEVICE device = pnp().KsDevice(device_);
    EXPECT_EQ(KsGetDevice(device), device);
    EXPECT_EQ(KsGetDevice(pnp().Factories(device_)[0].factory), device);
    EXPECT_EQ(KsGetDevice(filter.ks_filter()), device);
    EXPECT_EQ(KsGetDevice(pin.ks_pin()), device);
    EXPECT_EQ(KsGetDevice(&g_script), nullptr);
    EXPECT_EQ(KsGetObjectFromFileObject(filter.file_object()), filter.ks_filter());
    EXPECT_EQ(KsGetObjectFromFileObject(pin.file_object()), pin.ks_pin());
    PKSPIN closed = pin.ks_pin();
    pin.Close();
    EXPECT_EQ(KsGetDevice(closed), nullptr) << "a closed pin is no longer an object";
}

TEST_F(KsGraphTest, APinLeadsToTheFilterItWasCreatedOn) {
    FilterHandle first = OpenFilter();
    // Two filters, so that each pin's parent can be told apart from the other filter.
    FilterHandle second = OpenFilter();
    PinHandle antenna = Antenna(first);
    PinHandle transport = Transport(second);
    EXPECT_EQ(KsPinGetParentFilter(antenna.ks_pin()), first.ks_filter());
    EXPECT_EQ(KsPinGetParentFilter(transport.ks_pin()), second.ks_filter());
    PKSPIN closed = antenna.ks_pin();
    antenna.Close();
    // Collects reports, so the lookup on the closed pin can be checked both for nullptr and for
    // exactly one report.
    CollectViolations();
    EXPECT_EQ(KsPinGetParentFilter(closed), nullptr);
    ExpectOneViolation("KsPinGetParentFilter of a pin that is not open");
}

TEST_F(KsGraphTest, ADepartureDuringAHandlersWaitIsHandledOnlyAfterTheHandlerReturns) {
    FilterHandle filter = OpenFilter();
    ClearLog();
    // The device leaves while the handler waits for its control request.
    host().usb().SurpriseRemoveAt(port_, clock().Now() + host::Microseconds(100));
    ULONG usb_status = 0;
    IoResult result =
        filter.GetProperty(ks_stream::kFilterSet, ks_stream::kUsbRead, &usb_status, 4);
    // The property request itself succeeds. The failure comes back in the four bytes the driver
    // wrote: the USB status its read got.
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(static_cast<NTSTATUS>(usb_status), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(Log(), std::vector<std::string>{"usb read -> 0xC000009D"});
    // The departure came inside the handler's wait, so its PnP work is only queued; Settle runs
    // that work and delivers SurpriseRemoval.
    EXPECT_TRUE(pnp().PnpWorkPending());

    ASSERT_TRUE(pnp().Settle());
    EXPECT_EQ(Log(), (std::vector<std::string>{"usb read -> 0xC000009D", "SurpriseRemoval"}));
    filter.Close();
    // Remove waits for the last filter handle, so it follows the filter's Close rather than
    // SurpriseRemoval.
    ASSERT_TRUE(pnp().Settle());
    EXPECT_EQ(Log(), (std::vector<std::string>{"usb read -> 0xC000009D", "SurpriseRemoval",
                                               "filter Close", "Remove"}));
}

TEST_F(KsGraphTest, ASurpriseRemovedDeviceKeepsItsContextUntilTheLastFilterCloses) {
    FilterHandle first = OpenFilter();
    FilterHandle second = OpenFilter();
    PinHandle pin = Antenna(second);
    PDEVICE_OBJECT pdo = pnp().KsDevice(device_)->PhysicalDeviceObject;
    ClearLog();
    // Two filters, and a pin on the second, all hold the device until they close.
    ASSERT_EQ(pnp().SurpriseRemove(device_), STATUS_SUCCESS);
    EXPECT_EQ(Log(), std::vector<std::string>{"SurpriseRemoval"});
    EXPECT_FALSE(pnp().IsPresent(device_));
    EXPECT_TRUE(pnp().RemovalPending(device_));
    ASSERT_NE(pnp().KsDevice(device_), nullptr);
    EXPECT_NE(pnp().KsDevice(device_)->Context, nullptr);

    // Requests on the handles still open reach the driver; new opens fail.
    ULONG value = 5;
    EXPECT_EQ(first.SetProperty(ks_stream::kFilterSet, ks_stream::kValue, &value, 4).status,
              STATUS_SUCCESS);
    EXPECT_EQ(g_script.value, 5u);
    NTSTATUS status = STATUS_PENDING;
    // The returned handle is dropped; only the refused status matters.
    OpenFilter(&status);
    EXPECT_EQ(status, STATUS_NO_SUCH_DEVICE);

    first.Close();
    second.Close();  // its IRP_MJ_CLOSE waits for the pin
    ASSERT_TRUE(pnp().Settle());
    // Only the first filter's Close has reached the driver, and the device's removal stays pending
    // while the second filter lives on.
    EXPECT_EQ(Log(), (std::vector<std::string>{"SurpriseRemoval", "filter Close"}));
    EXPECT_TRUE(pnp().RemovalPending(device_));
    EXPECT_EQ(host().usb().PortOf(pdo), port_) << "the PDO waits for Remove too";

    // Closing the pin lets the second filter's close finish. With no handle left, the pending
    // Remove runs, after which the PDO leaves the bus and PortOf gives 0.
    pin.Close();
    ASSERT_TRUE(pnp().Settle());
    EXPECT_EQ(Log(), (std::vector<std::string>{"SurpriseRemoval", "filter Close", "pin 0 Close",
                                               "filter Close", "Remove"}));
    EXPECT_FALSE(pnp().RemovalPending(device_));
    EXPECT_EQ(pnp().KsDevice(device_), nullptr);
    EXPECT_EQ(host().usb().PortOf(pdo), 0u);
}

TEST_F(KsGraphTest, AnOrderlyRemovalIsVetoedWhileAFilterIsOpen) {
    FilterHandle filter = OpenFilter();
    ClearLog();
    // With one filter open, an orderly Remove is vetoed: the history names the open count and the
    // driver hears nothing.
    EXPECT_EQ(pnp().Remove(device_), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_TRUE(pnp().IsPresent(device_));
    EXPECT_EQ(pnp().History(device_).back(), "Remove vetoed: 1 open filter(s)");
    EXPECT_TRUE(Log().empty());
    filter.Close();
    EXPECT_EQ(pnp().Remove(device_), STATUS_SUCCESS);
    EXPECT_EQ(Log(), (std::vector<std::string>{"filter Close", "Remove"}));
}

TEST_F(KsGraphTest, AFilterHandleClosedBeforeItsPinClosesAfterIt) {
    FilterHandle filter = OpenFilter();
    PinHandle pin = Transport(filter);
    ClearLog();
    // Closing the filter handle first reaches no driver callback. The filter's Close comes only
    // after the pin's, once the pin closes.
    filter.Close();
    EXPECT_TRUE(Log().empty());
    ULONG value = 9;
    EXPECT_EQ(pin.SetNodeProperty(1, ks_stream::kNodeSet, 0, &value, 4).status, STATUS_SUCCESS)
        << "the pin still works through its filter";
    pin.Close();
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"node 1 set via pin 1", "pin 1 Close", "filter Close"}));
}

TEST_F(KsGraphTest, AFailedFilterCreateLeavesNothing) {
    g_script.filter_create_status = STATUS_INSUFFICIENT_RESOURCES;
    // Counted before the open, so the pool check below shows that the failed create freed every
    // block it took.
    size_t blocks = host().pool().OutstandingBlocks();
    NTSTATUS status = STATUS_PENDING;
    FilterHandle filter = OpenFilter(&status);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_FALSE(filter.IsOpen());
    EXPECT_EQ(pnp().Factories(device_)[0].open_filters, 0u);
    EXPECT_EQ(host().pool().OutstandingBlocks(), blocks);
    EXPECT_EQ(pnp().Remove(device_), STATUS_SUCCESS) << "nothing open holds the device";
}

TEST_F(KsGraphTest, UnloadingWithHandlesOpenIsReportedAndClosesThem) {
    FilterHandle filter = OpenFilter();
    PinHandle pin = Antenna(filter);
    // FinalChecks counts filter and pin handles together, so one filter plus one pin gives 2.
    std::vector<std::string> outstanding = host().verifier().FinalChecks();
    EXPECT_NE(std::find(outstanding.begin(), outstanding.end(),
                        "ks: 2 filter or pin handle(s) still open"),
              outstanding.end());
    ClearLog();
    CollectViolations();
    // Unloading while a client's filter is open is reported once, and then the pin, the filter and
    // the device go, in that order. The Close calls after this run on handles the unload already
    // closed.
    pnp().UnloadDriver();
    ExpectOneViolation("clients hold 1 filter handle(s)");
    EXPECT_EQ(Log(), (std::vector<std::string>{"pin 0 Close", "filter Close", "Remove"}));
    EXPECT_FALSE(pin.IsOpen());
    EXPECT_FALSE(filter.IsOpen());
    pin.Close();
    filter.Close();
}

}  // namespace
