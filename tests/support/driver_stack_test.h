// A machine with the driver loaded and simulated receivers plugged into its USB
// bus, driven through the platform's entry points only. The area fixtures
// (end to end, front end, acquisition) add their own views on top.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "host/kernel/scheduler.h"
#include "host/ks/pnp_harness.h"
#include "host/usb/usb_bus.h"
#include "receiver/unit/receiver.h"
#include "tests/support/host_test.h"

// The driver image's entry point, found by name as the platform's loader does.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

class DriverStackTest : public HostTest {
  protected:
    using HostTest::HostTest;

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
    receiver::Receiver& NewUnit(receiver::ReceiverOptions options) {
        units_.push_back(receiver::Receiver::Create(std::move(options)));
        return *units_.back();
    }
    receiver::Receiver& NewUnit(int variant = 1, uint64_t serial = 1) {
        receiver::ReceiverOptions options;
        options.variant = variant;
        options.serial = serial;
        return NewUnit(std::move(options));
    }

    // Loads the driver if needed and plugs the newest unit into a new port; by
    // default plug and play settles, so a cold unit is back warm on return.
    void Attach(host::usb::BusSpeed speed = host::usb::BusSpeed::High, bool settle = true) {
        if (!loaded_) LoadDriver();
        port_ = host().usb().Attach(units_.back()->PowerOn(), speed);
        if (settle) Settle();
    }

    receiver::Receiver& Plug(receiver::ReceiverOptions options,
                             host::usb::BusSpeed speed = host::usb::BusSpeed::High) {
        receiver::Receiver& unit = NewUnit(std::move(options));
        Attach(speed);
        return unit;
    }
    receiver::Receiver& Plug(int variant = 1,
                             host::usb::BusSpeed speed = host::usb::BusSpeed::High) {
        receiver::ReceiverOptions options;
        options.variant = variant;
        return Plug(std::move(options), speed);
    }

    // Runs the clock until plug and play has nothing left to do. A bridge that
    // took its firmware is off the bus while it boots, so the wait also covers
    // every unit that is booting and the Start of the device it becomes.
    void Settle() {
        host().scheduler().RunUntil(
            [this] {
                if (host().pnp().PnpWorkPending()) return false;
                for (const auto& unit : units_)
                    if (unit->CurrentPersona() == receiver::Persona::Booting) return false;
                host::ks::DeviceHandle handle = device();
                return handle == host::ks::kNoDevice ||
                       host().pnp().LastStartStatus(handle) != STATUS_PENDING;
            },
            host().scheduler().Now() + host::Seconds(600), "test: plug and play settling");
    }

    void Advance(host::VirtualTime delta) { host().scheduler().AdvanceBy(delta); }
    host::VirtualTime Now() { return host().scheduler().Now(); }

    receiver::Receiver& unit() const { return *units_.back(); }
    host::usb::PortId port() const { return port_; }
    // The device now on the last port plugged; a re-enumerated unit is a new device.
    host::ks::DeviceHandle device() { return host().pnp().DeviceOnPort(port_); }
    PKSDEVICE ks_device() { return host().pnp().KsDevice(device()); }

    // The payloads of the data transfers on one endpoint since the trace was
    // last cleared, in the order they completed.
    std::vector<std::vector<uint8_t>> Payloads(uint8_t endpoint) {
        std::vector<std::vector<uint8_t>> out;
        for (const host::usb::TraceEntry& entry : host().usb().DataTransfers(endpoint))
            out.push_back(entry.data);
        return out;
    }

  private:
    bool loaded_ = false;
    std::vector<std::shared_ptr<receiver::Receiver>> units_;
    host::usb::PortId port_ = 0;
};
