// A bus port for one device, without a host: the test submits transfers,
// collects the device's answers and runs the device's scheduled events in time
// order. Re-enumeration and disconnection happen as events, as on a bus.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/usb/usb_device_model.h"

namespace receiver_test {

class FakePort : public host::usb::DevicePort {
  public:
    explicit FakePort(host::usb::BusSpeed speed = host::usb::BusSpeed::High) : speed_(speed) {}
    ~FakePort() override;

    void Plug(std::unique_ptr<host::usb::DeviceModel> device);
    host::usb::DeviceModel* device() const { return device_.get(); }
    int reenumerations() const { return reenumerations_; }
    int disconnects() const { return disconnects_; }

    // DevicePort.
    uint64_t NowNs() const override { return now_; }
    host::usb::BusSpeed Speed() const override { return speed_; }
    uint64_t Schedule(uint64_t delay_ns, std::function<void()> fn, std::string what) override;
    void CancelScheduled(uint64_t id) override;
    void Complete(uint64_t transfer_id, host::usb::TransferResult result) override;
    void Disconnect() override;
    void Reenumerate(std::unique_ptr<host::usb::DeviceModel> next, uint64_t delay_ns) override;

    // Submits a transfer to the device; returns its id.
    uint64_t SubmitOut(uint8_t endpoint, std::vector<uint8_t> data, uint8_t type = 2);
    uint64_t SubmitIn(uint8_t endpoint, uint32_t length, uint8_t type = 2);
    // An isochronous IN transfer of `packets` packets, `slot` bytes each.
    uint64_t SubmitIsochronousIn(uint8_t endpoint, uint32_t packets, uint32_t slot);
    void CancelTransfer(uint64_t id);
    uint64_t NextTransferId() const { return next_transfer_id_; }
    // The device's answer, once it gave one.
    std::optional<host::usb::TransferResult> Result(uint64_t id) const;
    // Told of every answer as the device gives it.
    void OnComplete(std::function<void(uint64_t id, const host::usb::TransferResult&)> hook) {
        on_complete_ = std::move(hook);
    }

    // Runs the events due up to the given time in order, then sets the clock there.
    void RunUntil(uint64_t time_ns);
    void RunFor(uint64_t delta_ns) { RunUntil(now_ + delta_ns); }
    size_t PendingEvents() const { return events_.size(); }
    std::vector<std::string> PendingEventNames() const;

  private:
    uint64_t Submit(host::usb::Transfer transfer);

    struct Event {
        uint64_t when;
        uint64_t id;
        std::function<void()> fn;
        std::string what;
    };

    host::usb::BusSpeed speed_;
    uint64_t now_ = 0;
    uint64_t next_event_id_ = 1;
    uint64_t next_transfer_id_ = 1;
    std::vector<Event> events_;
    std::map<uint64_t, host::usb::TransferResult> results_;
    std::unique_ptr<host::usb::DeviceModel> device_;
    std::function<void(uint64_t, const host::usb::TransferResult&)> on_complete_;
    int reenumerations_ = 0;
    int disconnects_ = 0;
};

}  // namespace receiver_test
