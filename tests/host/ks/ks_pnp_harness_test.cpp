// The PnP harness drives a minidriver's device callbacks as the platform does:
// plug, start, stop, removal of every kind, re-enumeration, power and
// capabilities, and the BDA filter factory a device creates.
#include <algorithm>

#include "host/io/io_manager.h"
#include "host/kernel/irql.h"
#include "host/ks/pnp_harness.h"
#include "host/usb/usb_bus.h"
#include "tests/host/ks/ks_test_driver.h"
#include "tests/host/usb/usb_test_device.h"
#include "tests/support/host_test.h"

namespace ks_test {
namespace {

using host::ks::DeviceHandle;
using host::ks::kNoDevice;
using usb_test::TestDevice;

// History text gives each callback's status as eight hex digits, so a success reads as all zeros.
const std::string kAddOk = "Add -> 0x00000000";
const std::string kStartOk = "Start -> 0x00000000";

class PnpHarnessTest : public HostTest {
  protected:
    void SetUp() override { g_script = DriverScript{}; }
    void TearDown() override {
        pnp().UnloadDriver();
        HostTest::TearDown();
    }

    host::ks::PnpHarness& pnp() { return host().pnp(); }
    host::usb::UsbBus& bus() { return host().usb(); }
    host::Scheduler& clock() { return host().scheduler(); }

    // Keeps a raw pointer to the device before the bus takes ownership, so tests can drive it
    // later. The vendor id is fixed and only the product varies.
    host::usb::PortId Plug(uint16_t product = 0x0B41) {
        auto device = std::make_unique<TestDevice>(0x5D2E, product);
        device_ = device.get();
        return bus().Attach(std::move(device));
    }
    DeviceHandle LoadAndPlug(uint16_t product = 0x0B41) {
        // Uses EXPECT rather than ASSERT because ASSERT works only in a void function. A failed
        // load or settle is recorded, and the port lookup still runs.
        EXPECT_EQ(pnp().LoadDriver(&TestDriverEntry), STATUS_SUCCESS);
        port_ = Plug(product);
        EXPECT_TRUE(pnp().Settle());
        return pnp().DeviceOnPort(port_);
    }
    // The first device the history names, present or not.
    DeviceHandle FirstDevice() {
        // Events that name no device, such as DriverEntry, are skipped, so the first match is the
        // first device added.
        for (const host::ks::PnpEvent& event : pnp().History())
            if (event.device != kNoDevice) return event.device;
        return kNoDevice;
    }
    std::vector<std::string> ReportsAfter(const std::function<void()>& action) {
        // Installs a handler that does nothing with each report, runs action, and then returns the
        // reports that TakeViolations holds.
        host().verifier().SetHandler([](const std::string&) {});
        action();
        return host().verifier().TakeViolations();
    }

    TestDevice* device_ = nullptr;
    host::usb::PortId port_ = 0;
};

TEST_F(PnpHarnessTest, APluggedDeviceIsAddedAndStartedAtPassiveLevel) {
    DeviceHandle device = LoadAndPlug();
    ASSERT_NE(device, kNoDevice);
    EXPECT_EQ(pnp().DeviceDescriptor(), &kTestDeviceDescriptor);
    EXPECT_EQ(pnp().History(device), (std::vector<std::string>{kAddOk, kStartOk}));
    EXPECT_EQ(pnp().LastStartStatus(device), STATUS_SUCCESS);
    // IRQL 0 is PASSIVE_LEVEL.
    EXPECT_EQ(g_script.log, (std::vector<std::string>{"Add", "Start at IRQL 0, minor 0"}));
    EXPECT_EQ(g_script.vendor_seen, 0x5D2E) << "Start's request did not reach the device";

    PKSDEVICE ks = pnp().KsDevice(device);
    ASSERT_NE(ks, nullptr);
    EXPECT_EQ(ks->Descriptor, &kTestDeviceDescriptor);
    EXPECT_NE(ks->Context, nullptr);
    EXPECT_EQ(ks->PhysicalDeviceObject, bus().Pdo(port_));
    // Nothing sits between the FDO and the PDO, so the next device object is the PDO itself, and
    // the FDO's stack size of 2 covers both.
    EXPECT_EQ(ks->NextDeviceObject, ks->PhysicalDeviceObject);
    ASSERT_NE(ks->FunctionalDeviceObject, nullptr);
    EXPECT_EQ(ks->FunctionalDeviceObject->StackSize, 2);
    EXPECT_EQ(ks->FunctionalDeviceObject->DriverObject, pnp().DriverObject());
    EXPECT_TRUE(ks->Started);
    EXPECT_EQ(ks->DevicePowerState, PowerDeviceD0);
    EXPECT_EQ(ks->SystemPowerState, PowerSystemWorking);
    EXPECT_EQ(pnp().Devices(), std::vector<DeviceHandle>{device});
}

TEST_F(PnpHarnessTest, DevicesOnTheBusBeforeTheDriverLoadsAreClaimedByIt) {
    port_ = Plug();
    host::usb::PortId second = Plug();
    // Without a driver, running the clock to idle claims nothing. Loading the driver afterwards
    // picks up both devices already on the bus.
    clock().RunUntilIdle();
    EXPECT_TRUE(pnp().Devices().empty());
    ASSERT_EQ(pnp().LoadDriver(&TestDriverEntry), STATUS_SUCCESS);
    EXPECT_TRUE(pnp().Settle());
    EXPECT_EQ(pnp().Devices().size(), 2u);
    EXPECT_NE(pnp().DeviceOnPort(second), kNoDevice);
}

TEST_F(PnpHarnessTest, AFailedDriverEntryClaimsNothing) {
    // A failing DriverEntry leaves no driver object, so a device plugged in afterwards is never
    // added.
    EXPECT_EQ(pnp().LoadDriver(&FailingDriverEntry), STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(pnp().DriverObject(), nullptr);
    Plug();
    EXPECT_TRUE(pnp().Settle());
    EXPECT_TRUE(pnp().Devices().empty());
}

// name labels the instantiated test. script, if set, edits g_script before the driver loads. act,
// if set, runs on the started device. history is the device's expected PnP history after Settle.
// present_after says whether the device should still be present, have a KS device and own the
// port.
struct LifecycleCase {
    const char* name;
    std::function<void(DriverScript&)> script;
    std::function<void(host::ks::PnpHarness&, DeviceHandle)> act;
    std::vector<std::string> history;
    bool present_after;
};

class LifecycleTest : public PnpHarnessTest, public ::testing::WithParamInterface<LifecycleCase> {};

TEST_P(LifecycleTest, CallsTheCallbacksInThePlatformsOrder) {
    const LifecycleCase& c = GetParam();
    if (c.script) c.script(g_script);
    LoadAndPlug();
    // Uses FirstDevice rather than DeviceOnPort because in the failing cases the device is already
    // gone and the port names none.
    DeviceHandle device = FirstDevice();
    ASSERT_NE(device, kNoDevice);
    if (c.act) c.act(pnp(), device);
    EXPECT_TRUE(pnp().Settle());
    EXPECT_EQ(pnp().History(device), c.history);
    EXPECT_EQ(pnp().IsPresent(device), c.present_after);
    EXPECT_EQ(pnp().KsDevice(device) != nullptr, c.present_after);
    EXPECT_EQ(pnp().DeviceOnPort(port_) == device, c.present_after);
}

// Matches the text of STATUS_INSUFFICIENT_RESOURCES, which the failing cases below set.
const std::string kStartFailed = "Start -> 0xC000009A";

// An orderly removal stops the device before Remove. A surprise removal goes straight to Remove
// with no Stop. A failed Add or Start, whether first or after a Stop, ends in Remove with the
// device gone. Each case's name becomes its test's name.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, LifecycleTest,
    ::testing::Values(
        LifecycleCase{"Plug", nullptr, nullptr, {kAddOk, kStartOk}, true},
        LifecycleCase{"StopThenStart",
                      nullptr,
                      [](host::ks::PnpHarness& pnp, DeviceHandle d) {
                          // Stop clears Started, and the following Start, also recorded in the
                          // history, brings the device back.
                          EXPECT_EQ(pnp.Stop(d), STATUS_SUCCESS);
                          EXPECT_FALSE(pnp.KsDevice(d)->Started);
                          EXPECT_EQ(pnp.Start(d), STATUS_SUCCESS);
                      },
                      {kAddOk, kStartOk, "Stop", kStartOk},
                      true},
        LifecycleCase{"OrderlyRemove",
                      nullptr,
                      [](host::ks::PnpHarness& pnp, DeviceHandle d) { pnp.Remove(d); },
                      {kAddOk, kStartOk, "Stop", "Remove"},
                      false},
        LifecycleCase{"RemoveAfterStop",
                      nullptr,
                      [](host::ks::PnpHarness& pnp, DeviceHandle d) {
                          pnp.Stop(d);
                          pnp.Remove(d);
                      },
                      {kAddOk, kStartOk, "Stop", "Remove"},
                      false},
        LifecycleCase{"SurpriseRemove",
                      nullptr,
                      [](host::ks::PnpHarness& pnp, DeviceHandle d) {
                          EXPECT_EQ(pnp.SurpriseRemove(d), STATUS_SUCCESS);
                      },
                      {kAddOk, kStartOk, "Remove"},
                      false},
        LifecycleCase{"FailedStart",
                      [](DriverScript& s) { s.start_status = STATUS_INSUFFICIENT_RESOURCES; },
                      nullptr,
                      {kAddOk, kStartFailed, "Remove"},
                      false},
        LifecycleCase{"FailedAdd",
                      [](DriverScript& s) { s.add_status = STATUS_INSUFFICIENT_RESOURCES; },
                      nullptr,
                      {"Add -> 0xC000009A", "Remove"},
                      false},
        LifecycleCase{"FailedRestart",
                      nullptr,
                      [](host::ks::PnpHarness& pnp, DeviceHandle d) {
                          pnp.Stop(d);
                          // Set between Stop and Start so that only the restart fails; the first
                          // Start has already succeeded.
                          g_script.start_status = STATUS_INSUFFICIENT_RESOURCES;
                          EXPECT_EQ(pnp.Start(d), STATUS_INSUFFICIENT_RESOURCES);
                          EXPECT_EQ(pnp.LastStartStatus(d), STATUS_INSUFFICIENT_RESOURCES);
                      },
                      {kAddOk, kStartOk, "Stop", kStartFailed, "Remove"},
                      false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PnpHarnessTest, ARemovedDeviceHandleNamesNothingAnyMore) {
    DeviceHandle device = LoadAndPlug();
    pnp().Remove(device);
    EXPECT_EQ(pnp().KsDevice(device), nullptr);
    // Every request on a removed device's handle returns STATUS_NO_SUCH_DEVICE.
    EXPECT_EQ(pnp().Stop(device), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(pnp().Start(device), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(pnp().SetPower(device, PowerDeviceD3), STATUS_NO_SUCH_DEVICE);
    EXPECT_TRUE(pnp().Devices().empty());
    // The device itself is still on the bus.
    EXPECT_TRUE(bus().IsPresent(port_));
}

TEST_F(PnpHarnessTest, SurpriseRemovalEndsPendingRequestsBeforeRemoveWithoutStop) {
    // keep_read has the driver keep a read pending. A surprise removal ends that read before
    // Remove, and no Stop is sent.
    g_script.keep_read = true;
    DeviceHandle device = LoadAndPlug();
    PDEVICE_OBJECT pdo = pnp().KsDevice(device)->PhysicalDeviceObject;
    g_script.log.clear();
    EXPECT_EQ(pnp().SurpriseRemove(device), STATUS_SUCCESS);
    EXPECT_EQ(g_script.log, (std::vector<std::string>{"read done 0xC000009D", "Remove"}));
    EXPECT_FALSE(pnp().IsPresent(device));
    // The PDO went once the removal was done.
    EXPECT_EQ(bus().PortOf(pdo), 0u);
}

TEST_F(PnpHarnessTest, AnOrderlyRemovalStopsThePendingReadFirst) {
    g_script.keep_read = true;
    DeviceHandle device = LoadAndPlug();
    g_script.log.clear();
    pnp().Remove(device);
    // An orderly removal sends Stop first, then the pending read ends with another status, and
    // then Remove follows.
    EXPECT_EQ(g_script.log, (std::vector<std::string>{"Stop", "read done 0xC0000120", "Remove"}));
}

TEST_F(PnpHarnessTest, ADeviceThatReenumeratesDuringStartComesBackAsANewDevice) {
    auto warm = std::make_unique<TestDevice>(0x5D2E, 0x0B42);
    EXPECT_EQ(pnp().LoadDriver(&TestDriverEntry), STATUS_SUCCESS);
    g_script.firmware_product = 0x0B41;
    port_ = Plug(0x0B41);
    // ReenumerateAfterNextOut swaps in warm after the driver's next OUT transfer. The timing check
    // below wants at least 5 ms between the cold Start and the warm Add.
    device_->ReenumerateAfterNextOut(std::move(warm), host::Milliseconds(5));
    ASSERT_TRUE(pnp().Settle());

    EXPECT_EQ(pnp().History().front().text, "DriverEntry -> 0x00000000");
    // Six events: DriverEntry, then three for the cold device and two for the warm one. The test
    // takes entry 2 as the cold Start and entry 4 as the warm Add.
    ASSERT_EQ(pnp().History().size(), 6u);
    DeviceHandle cold = FirstDevice();
    DeviceHandle warm_device = pnp().DeviceOnPort(port_);
    ASSERT_NE(warm_device, kNoDevice);
    EXPECT_NE(warm_device, cold);
    EXPECT_EQ(pnp().History(cold), (std::vector<std::string>{kAddOk, kStartOk, "Remove"}));
    EXPECT_EQ(pnp().History(warm_device), (std::vector<std::string>{kAddOk, kStartOk}));
    // The last packet before the device left was acknowledged, so Start succeeded.
    EXPECT_NE(std::find(g_script.log.begin(), g_script.log.end(), "firmware sent 0x00000000"),
              g_script.log.end());
    EXPECT_EQ(g_script.product_seen, 0x0B42);
    // The warm device's instance path carries its own vendor and product ids.
    EXPECT_EQ(host::InstancePath(pnp().KsDevice(warm_device)->PhysicalDeviceObject),
              "USB\\VID_5D2E&PID_0B42\\1");

    std::vector<host::ks::PnpEvent> history = pnp().History();
    const host::VirtualTime cold_started = history[2].time;
    const host::VirtualTime warm_added = history[4].time;
    EXPECT_GE(warm_added - cold_started, host::Milliseconds(5));
}

TEST_F(PnpHarnessTest, SettleReturnsWhenPnpIsDoneEvenWhileTheDeviceKeepsTheClockBusy) {
    EXPECT_EQ(pnp().LoadDriver(&TestDriverEntry), STATUS_SUCCESS);
    port_ = Plug();
    // report reschedules itself every millisecond for as long as the device has a port, so the
    // clock never goes idle. Settle must still return once PnP work is done, within 10 ms of
    // virtual time and with events still pending.
    std::function<void()> report = [&] {
        if (device_->port() != nullptr)
            device_->port()->Schedule(host::Milliseconds(1), report, "report");
    };
    report();
    ASSERT_TRUE(pnp().Settle());
    EXPECT_NE(pnp().DeviceOnPort(port_), kNoDevice);
    EXPECT_LT(clock().Now(), host::Milliseconds(10));
    EXPECT_GT(clock().PendingEvents(), 0u);
    // The report chain keeps rescheduling only while the device has a port.
    pnp().SurpriseRemove(pnp().DeviceOnPort(port_));
}

TEST_F(PnpHarnessTest, SetPowerPassesTheStateItLeaves) {
    DeviceHandle device = LoadAndPlug();
    g_script.log.clear();
    pnp().SetPower(device, PowerDeviceD3);
    pnp().SetPower(device, PowerDeviceD0);
    // DEVICE_POWER_STATE numbers D0 as 1 and D3 as 4. Going to D3 logs 4 from 1, coming back logs
    // 1 from 4, and the IRP carries the target state each time.
    EXPECT_EQ(g_script.log, (std::vector<std::string>{"SetPower 4 from 1, IRP state 4",
                                                      "SetPower 1 from 4, IRP state 1"}));
    std::vector<std::string> history = pnp().History(device);
    EXPECT_EQ(std::vector<std::string>(history.end() - 2, history.end()),
              (std::vector<std::string>{"SetPower D3 from D0", "SetPower D0 from D3"}));
    EXPECT_EQ(pnp().KsDevice(device)->DevicePowerState, PowerDeviceD0);
}

TEST_F(PnpHarnessTest, QueryCapabilitiesHandsTheDriverWhatTheBusFilledIn) {
    DeviceHandle device = LoadAndPlug();
    // The bus fills in the capabilities before the driver sees them: removable, surprise removal
    // allowed, the port as the address, and D0 for the working system state.
    host::ks::CapabilitiesResult result = pnp().QueryCapabilities(device);
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_TRUE(result.capabilities.Removable);
    EXPECT_TRUE(result.capabilities.SurpriseRemovalOK);
    EXPECT_EQ(result.capabilities.Address, port_);
    EXPECT_EQ(result.capabilities.DeviceState[PowerSystemWorking], PowerDeviceD0);
    EXPECT_EQ(g_script.log.back(), "QueryCapabilities removable 1");
    EXPECT_EQ(pnp().History(device).back(), "QueryCapabilities -> 0x00000000");
}

TEST_F(PnpHarnessTest, ACallbackThatReturnsAtARaisedIrqlIsAViolation) {
    DeviceHandle device = LoadAndPlug();
    g_script.stop_returns_raised = true;
    std::vector<std::string> reports = ReportsAfter([&] { pnp().Stop(device); });
    ASSERT_EQ(reports.size(), 1u);
    // IRQL 2 is DISPATCH_LEVEL. The harness reports the raised return once and brings the IRQL
    // back to PASSIVE_LEVEL for the caller.
    EXPECT_EQ(reports[0], "IRQL: Stop returned at IRQL 2, called at PASSIVE_LEVEL");
    EXPECT_EQ(host::CurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(PnpHarnessTest, MissingDispatchEntriesAreSkipped) {
    // Add is the only callback of this driver that runs. The harness still marks the device
    // started and stopped, takes the power change and answers capabilities itself, so Add stays
    // the only history and log entry.
    ASSERT_EQ(pnp().LoadDriver(&AddOnlyDriverEntry), STATUS_SUCCESS);
    port_ = Plug();
    ASSERT_TRUE(pnp().Settle());
    DeviceHandle device = pnp().DeviceOnPort(port_);
    EXPECT_TRUE(pnp().KsDevice(device)->Started);
    pnp().Stop(device);
    EXPECT_FALSE(pnp().KsDevice(device)->Started);
    pnp().SetPower(device, PowerDeviceD3);
    EXPECT_EQ(pnp().QueryCapabilities(device).status, STATUS_SUCCESS);
    pnp().Remove(device);
    EXPECT_EQ(pnp().History(device), std::vector<std::string>{kAddOk});
    EXPECT_EQ(g_script.log, std::vector<std::string>{"Add"});
}

TEST_F(PnpHarnessTest, AFilterFactoryRecordsItsDescriptorsAndGoesWithItsDevice) {
    g_script.create_factory = true;
    DeviceHandle device = LoadAndPlug();
    std::vector<host::ks::FilterFactoryInfo> factories = pnp().Factories(device);
    ASSERT_EQ(factories.size(), 1u);
    EXPECT_NE(factories[0].factory, nullptr);
    EXPECT_EQ(factories[0].device, pnp().KsDevice(device));
    EXPECT_EQ(factories[0].initial_descriptor, &kInitialFilterDescriptor);
    EXPECT_EQ(factories[0].bda_template, &kFilterTemplate);
    EXPECT_EQ(factories[0].cached_descriptor, &kTemplateFilterDescriptor);
    // The factory keeps the initial descriptor and the BDA template; the cached descriptor is the
    // template's, updated once.
    EXPECT_EQ(factories[0].cache_updates, 1u);
    pnp().Remove(device);
    // Removing the device drops its factory too.
    EXPECT_TRUE(pnp().Factories(device).empty());
}

TEST_F(PnpHarnessTest, AFailedFactoryCreationFailsTheStartThatAskedForIt) {
    g_script.create_factory = true;
    // The factory creation that Start asks for fails, so Start fails with that status and the
    // device is removed with no factory left.
    pnp().FailNextFactoryCreation(STATUS_INSUFFICIENT_RESOURCES);
    DeviceHandle device = LoadAndPlug();
    EXPECT_EQ(device, kNoDevice);
    DeviceHandle removed = FirstDevice();
    EXPECT_EQ(pnp().History(removed), (std::vector<std::string>{kAddOk, kStartFailed, "Remove"}));
    EXPECT_TRUE(pnp().Factories(removed).empty());
}

TEST_F(PnpHarnessTest, UnloadingTheDriverRemovesEveryDeviceInOrder) {
    EXPECT_EQ(pnp().LoadDriver(&TestDriverEntry), STATUS_SUCCESS);
    Plug();
    Plug();
    ASSERT_TRUE(pnp().Settle());
    std::vector<DeviceHandle> devices = pnp().Devices();
    ASSERT_EQ(devices.size(), 2u);
    pnp().UnloadDriver();
    // Each device is stopped and then removed, and the driver object is released.
    for (DeviceHandle device : devices)
        EXPECT_EQ(pnp().History(device),
                  (std::vector<std::string>{kAddOk, kStartOk, "Stop", "Remove"}));
    EXPECT_EQ(pnp().DriverObject(), nullptr);
    EXPECT_TRUE(pnp().Devices().empty());
}

}  // namespace
}  // namespace ks_test
