// A small USB device for the bus and PnP tests: one configuration whose
// interface has an empty alternate setting 0 and, in alternate setting 1, a
// bulk IN, a bulk OUT, an interrupt IN and an isochronous IN endpoint. IN
// transfers are answered from queues the test fills; a transfer with nothing
// queued waits, as a real endpoint NAKs, until data is queued or it is withdrawn.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/usb/usb_device_model.h"

namespace usb_test {

constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x01;
constexpr uint8_t kInterruptIn = 0x82;
constexpr uint8_t kIsochIn = 0x83;

class TestDevice : public host::usb::DeviceModel {
  public:
    explicit TestDevice(uint16_t vendor = 0x5D2E, uint16_t product = 0x0B41)
        : vendor_(vendor), product_(product) {}

    // ------------------------------------------------------------ scripting
    // Answers for the endpoint's next IN transfers, oldest first.
    void QueueIn(uint8_t endpoint, std::vector<uint8_t> data,
                 host::usb::TransferStatus status = host::usb::TransferStatus::Success) {
        host::usb::TransferResult result;
        result.status = status;
        result.in_data = std::move(data);
        answers_[endpoint].push_back(std::move(result));
        Serve(endpoint);
    }
    void QueueIso(std::vector<host::usb::IsoPacketResult> packets, std::vector<uint8_t> data) {
        host::usb::TransferResult result;
        result.in_data = std::move(data);
        result.iso = std::move(packets);
        answers_[kIsochIn].push_back(std::move(result));
        Serve(kIsochIn);
    }
    // OUT transfers answer after this device-internal delay (0: from Submit).
    void SetOutDelay(uint64_t ns) { out_delay_ns_ = ns; }
    void StallOut(bool stall) { stall_out_ = stall; }
    void StallDescriptor(uint8_t type) { stalled_types_.push_back(type); }
    // From now on requests on endpoint 0 get no answer, as from hung firmware.
    void StopAnsweringControl() { silent_ = true; }
    // After the next OUT transfer is answered the device re-enumerates as `next`.
    void ReenumerateAfterNextOut(std::unique_ptr<TestDevice> next, uint64_t delay_ns) {
        next_ = std::move(next);
        reenumerate_delay_ns_ = delay_ns;
    }
    host::usb::DevicePort* port() { return port_; }

    // ------------------------------------------------------------ what it saw
    std::vector<host::usb::Transfer> submitted;
    std::vector<uint64_t> cancelled;
    std::vector<std::vector<uint8_t>> received;  // OUT payloads in order
    std::vector<std::string> control;            // "SetConfiguration 1", "SetInterface 0 1"
    bool detached = false;
    // Runs as GetDescriptor or SetConfiguration reaches the device, before it answers.
    std::function<void()> on_control;

    // ------------------------------------------------------------ DeviceModel
    void Attach(host::usb::DevicePort* port) override { port_ = port; }
    void Detach() override {
        detached = true;
        port_ = nullptr;
    }
    host::usb::ControlAnswer GetDescriptor(uint8_t type, uint8_t index, uint16_t,
                                           std::vector<uint8_t>* out) override;
    host::usb::ControlAnswer SetConfiguration(uint8_t value) override {
        if (on_control) on_control();
        if (silent_) return host::usb::ControlAnswer::NoAnswer;
        control.push_back("SetConfiguration " + std::to_string(value));
        return host::usb::ControlAnswer::Answered;
    }
    bool SetInterface(uint8_t number, uint8_t alternate) override {
        control.push_back("SetInterface " + std::to_string(number) + " " +
                          std::to_string(alternate));
        return true;
    }
    void Submit(const host::usb::Transfer& transfer) override;
    void Cancel(uint64_t id) override;
    std::string Describe() const override { return "usb test device"; }

  private:
    void Serve(uint8_t endpoint);

    uint16_t vendor_;
    uint16_t product_;
    host::usb::DevicePort* port_ = nullptr;
    std::map<uint8_t, std::deque<host::usb::TransferResult>> answers_;
    std::map<uint8_t, std::deque<host::usb::Transfer>> waiting_;
    uint64_t out_delay_ns_ = 0;
    bool stall_out_ = false;
    std::vector<uint8_t> stalled_types_;
    bool silent_ = false;
    std::unique_ptr<TestDevice> next_;
    uint64_t reenumerate_delay_ns_ = 0;
};

// The configuration descriptor TestDevice answers with.
std::vector<uint8_t> TestConfigurationDescriptor();

}  // namespace usb_test
