// A host with the test device plugged into the bus, and a listener standing in
// for the PnP manager so that a departed device's PDO stays until the test
// says it is done with it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/usb/usb_bus.h"
#include "tests/host/usb/usb_test_client.h"
#include "tests/host/usb/usb_test_device.h"
#include "tests/support/host_test.h"

namespace usb_test {

class RecordingListener : public host::usb::BusListener {
  public:
    void DeviceArrived(host::usb::PortId port, PDEVICE_OBJECT pdo) override {
        events.push_back("arrived " + std::to_string(port));
        arrived.push_back(pdo);
    }
    void DeviceLeft(host::usb::PortId port, PDEVICE_OBJECT pdo) override {
        events.push_back("left " + std::to_string(port));
        left.push_back(pdo);
        if (on_left) on_left(pdo);
    }
    std::vector<std::string> events;
    std::vector<PDEVICE_OBJECT> arrived;
    std::vector<PDEVICE_OBJECT> left;
    std::function<void(PDEVICE_OBJECT)> on_left;
};

class UsbBusTest : public HostTest {
  protected:
    void SetUp() override { bus().SetListener(&listener_); }
    void TearDown() override {
        for (PDEVICE_OBJECT pdo : listener_.left) bus().RemovalDone(pdo);
        bus().SetListener(nullptr);
        HostTest::TearDown();
    }

    host::usb::UsbBus& bus() { return host().usb(); }
    host::Scheduler& clock() { return host().scheduler(); }

    TestDevice* Plug(host::usb::BusSpeed speed = host::usb::BusSpeed::High,
                     uint16_t vendor = 0x5D2E, uint16_t product = 0x0B41) {
        auto device = std::make_unique<TestDevice>(vendor, product);
        device_ = device.get();
        port_ = bus().Attach(std::move(device), speed);
        pdo_ = bus().Pdo(port_);
        return device_;
    }

    // Selects alternate setting 1 of the plugged device; its pipes by endpoint.
    Selection Configure() {
        Selection selection = SelectAlternateOne(pdo_);
        pipes_ = selection.pipes;
        return selection;
    }
    USBD_PIPE_HANDLE Pipe(uint8_t endpoint) const {
        for (const USBD_PIPE_INFORMATION& pipe : pipes_)
            if (pipe.EndpointAddress == endpoint) return pipe.PipeHandle;
        return nullptr;
    }

    // For a test that provokes a verifier report: collects reports instead of
    // failing, and hands them over (the final checks then see none).
    void ExpectReports() {
        host().verifier().SetHandler([](const std::string&) {});
    }
    std::vector<std::string> TakeReports() { return host().verifier().TakeViolations(); }

    RecordingListener listener_;
    TestDevice* device_ = nullptr;
    host::usb::PortId port_ = 0;
    PDEVICE_OBJECT pdo_ = nullptr;
    std::vector<USBD_PIPE_INFORMATION> pipes_;
};

}  // namespace usb_test
