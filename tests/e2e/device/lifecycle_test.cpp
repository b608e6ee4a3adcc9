// The device's life after plug-in: Stop and Start again, orderly and surprise
// removal, a unit that stops answering in the middle of a Start or before it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/frontend/front_end.h"
#include "tests/e2e/driver_fixture.h"

namespace e2e {
namespace {

constexpr char kRemoveText[] = "QXR.BDA_DEBUG:  !!! Device Remove !!! \r\n";

class LifecycleTest : public DriverFixture {};

TEST_F(LifecycleTest, StopThenStartKeepsTheLinkNameAndOneOfEverything) {
    Plug(1);
    ASSERT_EQ(start_status(), STATUS_SUCCESS);
    std::vector<std::string> before = EnabledInterfaces();
    ASSERT_EQ(before.size(), 1u);
    size_t driver_bytes = DriverPoolBytes();
    size_t interface_bytes = host().pool().OutstandingBytes(host::kInterfaceTag);

    ASSERT_EQ(host().pnp().Stop(device()), STATUS_SUCCESS);
    EXPECT_TRUE(EnabledInterfaces().empty());
    EXPECT_EQ(context()->InterfaceRegistered, 0u);
    EXPECT_EQ(context()->Started, 0u);
    EXPECT_FALSE(StatusReadPending());
    EXPECT_EQ(bridge()->Ready, 0u);
    EXPECT_EQ(host().usb().PendingRequests(port()), 0u);

    // A stopped device refuses transfers before anything reaches the bus.
    host().usb().ClearTrace();
    UCHAR packet[2] = {0x09, 0x00};
    bridge()->Ready = 1;  // even a bridge that still thinks it is configured
    EXPECT_EQ(BulkTransfer(bridge(), kCommandPipe, 0, packet, sizeof(packet), nullptr),
              STATUS_UNSUCCESSFUL);
    bridge()->Ready = 0;
    EXPECT_TRUE(host().usb().Trace().empty());

    ASSERT_EQ(host().pnp().Start(device()), STATUS_SUCCESS);
    EXPECT_EQ(EnabledInterfaces(), before);
    EXPECT_EQ(context()->InterfaceRegistered, 1u);
    EXPECT_TRUE(StatusReadPending());
    // The earlier bridge, ring and link name were released, not piled up.
    EXPECT_EQ(DriverPoolBytes(), driver_bytes);
    EXPECT_EQ(host().pool().OutstandingBytes(host::kInterfaceTag), interface_bytes);
    EXPECT_EQ(host().pnp().Factories(device()).size(), 1u);
}

TEST_F(LifecycleTest, RemoveReleasesEverythingTheDeviceHeld) {
    Plug(1);
    ASSERT_TRUE(StatusReadPending());
    PKSDEVICE removed = ks_device();
    ASSERT_EQ(g_FrontEnd.CurrentDevice, removed);
    host().debug_log().Clear();

    ASSERT_EQ(host().pnp().Remove(device()), STATUS_SUCCESS);
    EXPECT_EQ(DebugText(), kRemoveText);
    EXPECT_EQ(DriverPoolBytes(), 0u);
    EXPECT_EQ(host().pool().OutstandingBytes(host::kInterfaceTag), 0u);
    EXPECT_EQ(host().usb().PendingRequests(), 0u);
    EXPECT_TRUE(EnabledInterfaces().empty());
    EXPECT_EQ(g_FrontEnd.CurrentDevice, nullptr);
}

TEST_F(LifecycleTest, SurpriseRemovalWithTheStatusReadPendingLeavesNothingBehind) {
    Plug(1);
    ASSERT_TRUE(StatusReadPending());
    host::ks::DeviceHandle gone = device();
    host().debug_log().Clear();

    ASSERT_EQ(host().pnp().SurpriseRemove(gone), STATUS_SUCCESS);
    EXPECT_FALSE(host().pnp().IsPresent(gone));
    EXPECT_EQ(DebugText(), kRemoveText);
    EXPECT_EQ(DriverPoolBytes(), 0u);
    EXPECT_EQ(host().usb().PendingRequests(), 0u);
    EXPECT_TRUE(EnabledInterfaces().empty());
    EXPECT_EQ(g_FrontEnd.CurrentDevice, nullptr);
}

TEST_F(LifecycleTest, UnitThatNeverAnswersFailsTheStartAfterOneSecond) {
    // The first demodulator write is taken but never answered.
    NewUnit(3).FailCommand(0x05, 1);
    Attach();

    EXPECT_TRUE(HistoryHas("Start -> 0xC000009A"));
    const std::string text = DebugText();
    EXPECT_NE(text.find("*** DMB-T : TKB7031A+LGS8G75+MAX2165 ***"), std::string::npos);
    EXPECT_EQ(text.find("Wroking"), std::string::npos);

    std::vector<host::usb::TraceEntry> responses = Transfers(kResponseEndpoint);
    ASSERT_FALSE(responses.empty());
    const host::usb::TraceEntry& last = responses.back();
    EXPECT_EQ(last.status, STATUS_CANCELLED);
    EXPECT_GE(last.time_ns - last.submitted_ns, host::Seconds(1));
    EXPECT_LT(last.time_ns - last.submitted_ns, host::Seconds(1) + host::Milliseconds(10));

    // The failed device was removed without a factory or an interface.
    EXPECT_EQ(device(), host::ks::kNoDevice);
    EXPECT_TRUE(EnabledInterfaces().empty());
    EXPECT_EQ(DriverPoolBytes(), 0u);
}

// The bus reads the device descriptor as the unit is attached; the unit hangs
// before plug and play reaches the driver's Start, whose own request for the
// descriptor then gets no answer at all.
TEST_F(LifecycleTest, UnitThatHangsAtPlugInFailsTheStartAfterOneSecond) {
    NewUnit();
    Attach(host::usb::BusSpeed::High, /*settle=*/false);
    unit().StopAnswering();
    const host::VirtualTime armed = Now();
    host().debug_log().Clear();
    Settle();

    // One request, the bridge's device descriptor, cancelled after its second.
    std::vector<host::usb::TraceEntry> trace = host().usb().Trace();
    ASSERT_EQ(trace.size(), 1u);
    const host::usb::TraceEntry& request = trace[0];
    EXPECT_EQ(request.kind, host::usb::TransferKind::Descriptor);
    EXPECT_EQ(request.requested, sizeof(USB_DEVICE_DESCRIPTOR));
    EXPECT_EQ(request.actual, 0u);
    EXPECT_EQ(request.status, STATUS_CANCELLED);
    EXPECT_EQ(request.submitted_ns, armed);
    EXPECT_EQ(request.time_ns - request.submitted_ns, host::Seconds(1));

    // The bridge is not Ready: Start fails, and the device is removed then and there.
    using Callback = std::pair<std::string, host::VirtualTime>;
    std::vector<Callback> callbacks;
    for (const host::ks::PnpEvent& event : host().pnp().History())
        if (event.device != host::ks::kNoDevice) callbacks.emplace_back(event.text, event.time);
    const host::VirtualTime failed = armed + host::Seconds(1);
    EXPECT_EQ(callbacks, (std::vector<Callback>{{"Add -> 0x00000000", armed},
                                                {"Start -> 0xC000009A", failed},
                                                {"Remove", failed}}));
    EXPECT_EQ(Now(), failed);

    EXPECT_EQ(device(), host::ks::kNoDevice);
    EXPECT_EQ(DebugText(), kRemoveText);
    EXPECT_TRUE(unit().CommandLog().empty());
    EXPECT_TRUE(host().usb().IsPresent(port())) << "the hung unit stays on the bus";
    EXPECT_EQ(host().usb().PendingRequests(), 0u);
    EXPECT_TRUE(EnabledInterfaces().empty());
    EXPECT_EQ(DriverPoolBytes(), 0u);
}

// The tuner's set-up fails (every I2C write is lost): the start fails after
// the demodulator's set-up, and the device is removed with nothing left.
TEST_F(LifecycleTest, TunerInitFailureFailsTheStart) {
    NewUnit(3).FailCommand(0x04, 100);
    Attach();
    EXPECT_TRUE(HistoryHas("Start -> 0xC000009A"));
    EXPECT_EQ(DebugText().find("Wroking"), std::string::npos);
    EXPECT_FALSE(unit().Demodulator().trace.empty()) << "the demodulator was set up first";
    EXPECT_EQ(device(), host::ks::kNoDevice);
    EXPECT_TRUE(EnabledInterfaces().empty());
    EXPECT_EQ(host().usb().PendingRequests(), 0u);
    EXPECT_EQ(DriverPoolBytes(), 0u);
}

// The bus completes the select-configuration request with success but puts
// the error in its URB: the configuration failed, and the start ends there,
// before any warm check or command.
TEST_F(LifecycleTest, ConfigurationRefusedInTheUrbFailsTheStart) {
    LoadDriver();
    host().usb().FailNextSelectInUrb(USBD_STATUS_STALL_PID);
    Plug(1);
    EXPECT_TRUE(HistoryHas("Start -> 0xC000009A"));
    EXPECT_EQ(FirmwareStringRequests(), 0u);
    EXPECT_TRUE(Commands().empty());
    EXPECT_EQ(device(), host::ks::kNoDevice);
    EXPECT_EQ(DriverPoolBytes(), 0u);
}

TEST_F(LifecycleTest, FactoryFailureIsTheStartsResultAndPollingEndsAtRemoval) {
    LoadDriver();
    host().pnp().FailNextFactoryCreation(STATUS_NOT_SUPPORTED);
    Plug(1);

    EXPECT_TRUE(HistoryHas("Start -> 0xC00000BB"));
    EXPECT_EQ(device(), host::ks::kNoDevice);
    EXPECT_TRUE(EnabledInterfaces().empty());
    // The status read started before the factory was refused is gone with the device.
    EXPECT_EQ(host().usb().PendingRequests(), 0u);
    EXPECT_EQ(DriverPoolBytes(), 0u);
}

TEST_F(LifecycleTest, AddWithoutPoolFailsAndLeavesNothing) {
    host().pool().FailAllocationsWithTag(kDriverPoolTag);
    Plug(3);
    host().pool().ClearFaults();
    EXPECT_TRUE(HistoryHas("Add -> 0xC000009A"));
    EXPECT_EQ(DriverPoolBytes(), 0u);
}

// Each early allocation of a plug (the context, the bridge and its parts, the
// requests of the configuration, the ring, the first demodulator exchange)
// fails in turn: Start reports the shortage and nothing is left after removal.
class StartPoolFaultTest : public DriverFixture, public ::testing::WithParamInterface<int> {};

TEST_P(StartPoolFaultTest, FailedAllocationIsReportedAndNothingLeaks) {
    LoadDriver();
    NewUnit(3);
    host().pool().FailNthAllocation(GetParam());
    Attach();
    host().pool().ClearFaults();

    // The first allocation is Add's context; every later one in this range
    // is one the Start cannot do without.
    EXPECT_TRUE(HistoryHas(GetParam() == 1 ? "Add -> 0xC000009A" : "Start -> 0xC000009A"));
    EXPECT_EQ(device(), host::ks::kNoDevice);
    EXPECT_EQ(DriverPoolBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EarlyAllocations, StartPoolFaultTest, ::testing::Range(1, 25));

}  // namespace
}  // namespace e2e
