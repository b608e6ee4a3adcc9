// A machine with the driver loaded and simulated receivers plugged into the
// USB bus, driven only through the platform's entry points: plug and play,
// power, the bus and the receiver's own views. Tests look at the hardware's
// side (the bus trace, the unit's views) and at the platform's (interfaces,
// factories, debugger output); the driver's context is read where the
// platform has no window on it (the status read, the chosen pipes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/common/usb_bridge.h"
#include "driver/device/device_callbacks.h"
#include "driver/device/device_context.h"
#include "driver/driver_pool.h"
#include "host/kernel/debug_log.h"
#include "host/kernel/device_interfaces.h"
#include "host/kernel/pool.h"
#include "host/kernel/registry.h"
#include "host/kernel/scheduler.h"
#include "host/ks/pnp_harness.h"
#include "host/usb/usb_bus.h"
#include "receiver/receiver.h"
#include "tests/support/host_test.h"

namespace e2e {

// The driver settings key, as the registry's API spells paths.
constexpr char kSettingsKey[] =
    "\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022";

constexpr uint8_t kResponseEndpoint = 0x81;
constexpr uint8_t kCommandEndpoint = 0x01;
constexpr uint8_t kStatusEndpoint = 0x8A;
// The warm check's string descriptor request is the only one of this length.
constexpr uint32_t kFirmwareStringRequestBytes = 136;

class DriverFixture : public HostTest {
  protected:
    void TearDown() override {
        if (loaded_) host().pnp().UnloadDriver();
        units_.clear();
        HostTest::TearDown();
    }

    void LoadDriver() {
        ASSERT_EQ(host().pnp().LoadDriver(DriverEntry), STATUS_SUCCESS);
        loaded_ = true;
    }

    // A new unit, not plugged yet: faults can be armed before it meets the driver.
    receiver::Receiver& NewUnit(int variant = 1, uint64_t serial = 1) {
        receiver::ReceiverOptions options;
        options.variant = variant;
        options.serial = serial;
        units_.push_back(receiver::Receiver::Create(options));
        return *units_.back();
    }

    // Loads the driver if needed, plugs the newest unit into a new port and
    // lets plug and play settle: a cold unit is loaded with its firmware and
    // comes back warm before this returns.
    void Attach(host::usb::BusSpeed speed = host::usb::BusSpeed::High, bool settle = true) {
        if (!loaded_) LoadDriver();
        port_ = host().usb().Attach(units_.back()->PowerOn(), speed);
        if (settle) Settle();
    }

    receiver::Receiver& Plug(int variant = 1,
                             host::usb::BusSpeed speed = host::usb::BusSpeed::High) {
        receiver::Receiver& unit = NewUnit(variant);
        Attach(speed);
        return unit;
    }

    // Plug and play runs until nothing is pending, the firmware's boot delay
    // and re-enumeration included.
    void Settle() {
        host().pnp().Settle();
        host().scheduler().AdvanceBy(host::Milliseconds(300));
        host().pnp().Settle();
    }

    void Advance(host::VirtualTime delta) { host().scheduler().AdvanceBy(delta); }
    host::VirtualTime Now() { return host().scheduler().Now(); }

    receiver::Receiver& unit() { return *units_.back(); }
    host::usb::PortId port() const { return port_; }
    // The device now on the last port plugged; a re-enumerated unit is a new device.
    host::ks::DeviceHandle device() { return host().pnp().DeviceOnPort(port_); }
    PKSDEVICE ks_device() { return host().pnp().KsDevice(device()); }
    DeviceContext* context() {
        PKSDEVICE ks = ks_device();
        return ks ? static_cast<DeviceContext*>(ks->Context) : nullptr;
    }
    UsbBridge* bridge() {
        DeviceContext* c = context();
        return c ? c->Bridge : nullptr;
    }
    NTSTATUS start_status() { return host().pnp().LastStartStatus(device()); }

    bool StatusReadPending() {
        UsbBridge* b = bridge();
        return b != nullptr && b->StatusIrp != nullptr;
    }

    std::vector<host::usb::TraceEntry> Transfers(uint8_t endpoint) {
        return host().usb().DataTransfers(endpoint);
    }
    size_t FirmwareStringRequests() {
        size_t count = 0;
        for (const host::usb::TraceEntry& entry : host().usb().Trace()) {
            if (entry.kind == host::usb::TransferKind::Descriptor &&
                entry.requested == kFirmwareStringRequestBytes)
                ++count;
        }
        return count;
    }
    // Command packets sent to the bridge since the trace was last cleared.
    std::vector<std::vector<uint8_t>> Commands() {
        std::vector<std::vector<uint8_t>> out;
        for (const host::usb::TraceEntry& entry : Transfers(kCommandEndpoint))
            out.push_back(entry.data);
        return out;
    }

    // A device callback's outcome as the plug-and-play history records it,
    // e.g. "Start -> 0xC000009A".
    bool HistoryHas(const std::string& text) {
        for (const host::ks::PnpEvent& event : host().pnp().History())
            if (event.text == text) return true;
        return false;
    }

    std::vector<std::string> EnabledInterfaces() {
        return host().interfaces().EnabledOfClass(kReceiverInterfaceClass);
    }
    size_t DriverPoolBytes() { return host().pool().OutstandingBytes(kDriverPoolTag); }
    std::string DebugText() { return host().debug_log().Text(); }

  private:
    bool loaded_ = false;
    std::vector<std::shared_ptr<receiver::Receiver>> units_;
    host::usb::PortId port_ = 0;
};

}  // namespace e2e
