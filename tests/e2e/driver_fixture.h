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

#include "driver/device/device_context.h"
#include "driver/entry/device_callbacks.h"
#include "driver/support/driver_pool.h"
#include "driver/usb/usb_bridge.h"
#include "host/io/device_interfaces.h"
#include "host/kernel/debug_log.h"
#include "host/kernel/pool.h"
#include "host/kernel/scheduler.h"
#include "host/ks/pnp_harness.h"
#include "host/registry/registry.h"
#include "host/usb/usb_bus.h"
#include "receiver/unit/receiver.h"
#include "tests/support/driver_stack_test.h"

namespace e2e {

// The driver settings key, as the registry's API spells paths.
constexpr char kSettingsKey[] =
    "\\Registry\\Machine\\SOFTWARE\\QXRSoft\\Moravelink\\KA7P310M&20091022";

constexpr uint8_t kResponseEndpoint = 0x81;
constexpr uint8_t kCommandEndpoint = 0x01;
constexpr uint8_t kStatusEndpoint = 0x8A;
// The warm check's string descriptor request is the only one of this length.
constexpr uint32_t kFirmwareStringRequestBytes = 136;

class DriverFixture : public DriverStackTest {
  protected:
    using DriverStackTest::DriverStackTest;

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
    std::vector<std::vector<uint8_t>> Commands() { return Payloads(kCommandEndpoint); }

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
};

}  // namespace e2e
