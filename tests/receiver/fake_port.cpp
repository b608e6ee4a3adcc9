/*
 * Simulates a bus port on a virtual clock. Schedule keeps events in an unsorted vector and
 * RunUntil picks the earliest each time, so the device's actions and the port's own disconnect and
 * re-enumeration all happen in time order. Complete records each transfer's result once and passes
 * it to the hook, which StreamReader uses. Transfer ids come from a counter that the port, not the
 * device, advances.
 */
#include "tests/receiver/fake_port.h"

#include <algorithm>
#include <stdexcept>

namespace receiver_test {

FakePort::~FakePort() {
    // The device is detached before it is destroyed along with the port.
    if (device_) device_->Detach();
}

void FakePort::Plug(std::unique_ptr<host::usb::DeviceModel> device) {
    // A device already plugged is detached before it is replaced.
    if (device_) device_->Detach();
    device_ = std::move(device);
    device_->Attach(this);
}

uint64_t FakePort::Schedule(uint64_t delay_ns, std::function<void()> fn, std::string what) {
    const uint64_t id = next_event_id_++;
    // The due time is absolute; rising ids let RunUntil order events due at the same time.
    events_.push_back({now_ + delay_ns, id, std::move(fn), std::move(what)});
    return id;
}

void FakePort::CancelScheduled(uint64_t id) {
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [id](const Event& event) { return event.id == id; }),
                  events_.end());
}

void FakePort::Complete(uint64_t transfer_id, host::usb::TransferResult result) {
    // A second completion of one id is an error, not an overwrite.
    if (results_.count(transfer_id) != 0) {
        throw std::logic_error("transfer completed twice: " + std::to_string(transfer_id));
    }
    // Stored before the hook runs, so a hook calling Result already sees it.
    const host::usb::TransferResult& stored = results_[transfer_id] = std::move(result);
    if (on_complete_) on_complete_(transfer_id, stored);
}

void FakePort::Disconnect() {
    ++disconnects_;
    // The device leaves in an event at the current time, so it is gone only after the next
    // RunUntil or RunFor, even RunFor(0).
    Schedule(
        0,
        [this] {
            if (device_) device_->Detach();
            device_.reset();
        },
        "port: device gone");
}

void FakePort::Reenumerate(std::unique_ptr<host::usb::DeviceModel> next, uint64_t delay_ns) {
    ++reenumerations_;
    // std::function needs a copyable callable, so the move-only device is held through a
    // shared_ptr.
    auto holder = std::make_shared<std::unique_ptr<host::usb::DeviceModel>>(std::move(next));
    // The old device leaves at once; the new one appears only when the event runs, delay_ns later.
    if (device_) device_->Detach();
    device_.reset();
    Schedule(
        delay_ns, [this, holder] { Plug(std::move(*holder)); }, "port: device presents itself");
}

uint64_t FakePort::Submit(host::usb::Transfer transfer) {
    // The id is taken before the device check, so a throw still uses one up.
    transfer.id = next_transfer_id_++;
    if (!device_) throw std::logic_error("no device on the port");
    device_->Submit(transfer);
    return transfer.id;
}

uint64_t FakePort::SubmitOut(uint8_t endpoint, std::vector<uint8_t> data, uint8_t type) {
    host::usb::Transfer transfer;
    transfer.endpoint = endpoint;
    transfer.type = type;
    transfer.out_data = std::move(data);
    return Submit(std::move(transfer));
}

uint64_t FakePort::SubmitIn(uint8_t endpoint, uint32_t length, uint8_t type) {
    host::usb::Transfer transfer;
    transfer.endpoint = endpoint;
    transfer.type = type;
    transfer.in_length = length;
    return Submit(std::move(transfer));
}

uint64_t FakePort::SubmitIsochronousIn(uint8_t endpoint, uint32_t packets, uint32_t slot) {
    host::usb::Transfer transfer;
    transfer.endpoint = endpoint;
    transfer.type = 1;
    // Example: 8 packets of 1024-byte slots give in_length 8192.
    transfer.in_length = packets * slot;
    transfer.iso_packets = packets;
    transfer.iso_packet_size = slot;
    return Submit(std::move(transfer));
}

void FakePort::CancelTransfer(uint64_t id) {
    // Does nothing once the transfer has a result or no device is plugged.
    if (device_ && results_.count(id) == 0) device_->Cancel(id);
}

std::optional<host::usb::TransferResult> FakePort::Result(uint64_t id) const {
    auto it = results_.find(id);
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

void FakePort::RunUntil(uint64_t time_ns) {
    for (;;) {
        // Earliest first; ties in the order they were scheduled.
        auto next =
            std::min_element(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
                return a.when != b.when ? a.when < b.when : a.id < b.id;
            });
        if (next == events_.end() || next->when > time_ns) break;
        // Moved out and erased before it runs, so fn may schedule or cancel events; those due by
        // time_ns run in this same loop.
        Event event = std::move(*next);
        events_.erase(next);
        now_ = event.when;
        event.fn();
    }
    // The clock never goes back: a time earlier than now leaves it as it is.
    now_ = std::max(now_, time_ns);
}

std::vector<std::string> FakePort::PendingEventNames() const {
    std::vector<std::string> names;
    for (const Event& event : events_) names.push_back(event.what);
    return names;
}

}  // namespace receiver_test
