// The bus's own bookkeeping behind the handles it gives out: attached devices,
// pipes, configurations and requests in flight. Private to host/usb.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/kernel/scheduler.h"
#include "host/usb/configuration_descriptor.h"
#include "host/usb/usb_device_model.h"
#include "host/usb/usb_trace.h"
#include "platform/usb.h"

namespace host::usb {

class UsbBus;
struct Pipe;
struct ConfigurationObject;

// The port as one attached device sees it. Every call goes through the bus by
// the device's serial, so a device that has left the bus cannot reach
// anything it no longer owns.
class DevicePortImpl : public DevicePort {
  public:
    DevicePortImpl(UsbBus& bus, uint64_t serial) : bus_(bus), serial_(serial) {}
    uint64_t NowNs() const override;
    BusSpeed Speed() const override;
    uint64_t Schedule(uint64_t delay_ns, std::function<void()> fn, std::string what) override;
    void CancelScheduled(uint64_t id) override;
    void Complete(uint64_t transfer_id, TransferResult result) override;
    void Disconnect() override;
    void Reenumerate(std::unique_ptr<DeviceModel> next, uint64_t delay_ns) override;

  private:
    UsbBus& bus_;
    uint64_t serial_;
};

struct BusDevice {
    uint64_t serial = 0;  // one per attachment; a re-enumerated device gets a new one
    PortId port = 0;
    BusSpeed speed = BusSpeed::High;
    std::unique_ptr<DeviceModel> model;
    std::unique_ptr<DevicePortImpl> port_impl;
    PDEVICE_OBJECT pdo = nullptr;
    std::string instance_path;
    bool present = true;
    ConfigurationObject* configuration = nullptr;
    std::vector<Pipe*> pipes;         // of the current configuration
    std::set<EventId> device_events;  // what the device scheduled
};

struct Pipe {
    uint64_t device_serial = 0;
    PortId port = 0;
    EndpointInfo endpoint;
    bool live = true;  // false once its configuration was replaced or the device removed
};

struct ConfigurationObject {
    uint64_t device_serial = 0;
    uint8_t value = 0;
    bool live = true;
};

struct InterfaceObject {
    uint64_t device_serial = 0;
    uint8_t number = 0;
    uint8_t alternate = 0;
};

enum class RequestState {
    Control,     // a control request waiting out its latency
    Unanswered,  // a control request the device left without an answer
    AtDevice,    // a data transfer the device has not answered yet
    Stalled,     // a data transfer fault injection holds back forever
    Answered,    // the device answered; the wire latency runs
};

struct Request {
    uint64_t id = 0;
    PIRP irp = nullptr;
    PURB urb = nullptr;
    uint64_t device_serial = 0;
    PortId port = 0;
    Pipe* pipe = nullptr;
    TransferKind kind = TransferKind::Invalid;
    uint8_t endpoint = 0;
    Direction direction = Direction::None;
    uint32_t requested = 0;
    uint32_t iso_slot = 0;  // smallest packet slot of an isochronous transfer
    RequestState state = RequestState::Control;
    EventId event = 0;
    VirtualTime submitted = 0;
    TransferResult result;
    std::vector<uint8_t> out_data;
    std::vector<uint8_t> in_data;  // for the trace: what reached the caller
    uint32_t actual = 0;
    int64_t answer_limit = -1;    // >= 0: the device's IN answer is cut to this length
    bool valid = false;           // the URB passed validation: its fields may be written
    bool packets_filled = false;  // the isochronous packet results are written
};

// The packet descriptors of an isochronous URB (the declared array has one).
PUSBD_ISO_PACKET_DESCRIPTOR IsoPackets(PURB urb);

}  // namespace host::usb
