// The device side of the simulated USB bus: what a simulated device implements
// and what the bus offers it in return. A device knows only the wire: standard
// requests on endpoint 0 and transfers on its endpoints. It never sees IRPs,
// URBs or pipe handles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace host::usb {

enum class BusSpeed { Full, High };

// USBD status values a device may answer a transfer with (the bus maps them to
// the request's NTSTATUS).
enum class TransferStatus : int32_t {
    Success = 0,
    Stall = static_cast<int32_t>(0xC0000004),          // endpoint halted
    NotResponding = static_cast<int32_t>(0xC0000005),  // device did not answer
};

struct IsoPacketResult {
    uint32_t length = 0;
    TransferStatus status = TransferStatus::Success;
};

// One transfer on a non-control endpoint, as the device receives it.
struct Transfer {
    uint64_t id = 0;
    uint8_t endpoint = 0;           // endpoint address, bit 7 set for IN
    uint8_t type = 0;               // 1 isochronous, 2 bulk, 3 interrupt
    std::vector<uint8_t> out_data;  // OUT: the bytes the host sends
    uint32_t in_length = 0;         // IN: the most the host accepts
    uint32_t iso_packets = 0;       // isochronous: packets asked for
    uint32_t iso_packet_size = 0;   // isochronous: bytes per packet slot
    bool is_in() const { return (endpoint & 0x80) != 0; }
};

// The device's answer. For IN transfers, in_data holds what the device sends
// (at most in_length bytes; fewer is a short transfer). For isochronous IN,
// in_data holds the packets back to back and iso lists each packet's length.
struct TransferResult {
    TransferStatus status = TransferStatus::Success;
    std::vector<uint8_t> in_data;
    std::vector<IsoPacketResult> iso;
};

// How a device meets a standard request on endpoint 0. NoAnswer is firmware
// that hung: the device's USB engine NAKs every stage, so the host's request
// stays pending until the caller cancels it or the device leaves the bus.
// Each request gets its own three-way answer, rather than the bus consulting a
// separate "does the device answer" query first, so that what a device does
// with a request and whether it answers at all can never disagree, and a
// device may fall silent on some requests only.
enum class ControlAnswer { Answered, Stalled, NoAnswer };

class DeviceModel;

// What the bus offers the device attached to one of its ports.
class DevicePort {
  public:
    virtual ~DevicePort() = default;
    virtual uint64_t NowNs() const = 0;
    virtual BusSpeed Speed() const = 0;
    // Device-internal activity in virtual time (report periods, boot delays).
    virtual uint64_t Schedule(uint64_t delay_ns, std::function<void()> fn, std::string what) = 0;
    virtual void CancelScheduled(uint64_t id) = 0;
    // Answers a transfer the device received through Submit. Exactly once per
    // transfer that was not cancelled; may be called from inside Submit. The
    // bus adds its own wire latency before the host sees the completion.
    virtual void Complete(uint64_t transfer_id, TransferResult result) = 0;
    // The device drops off the bus (unplugged, or crashed).
    virtual void Disconnect() = 0;
    // The device drops off the bus and `next` presents itself on the same port
    // after the given delay, as a bridge does when it boots downloaded firmware.
    virtual void Reenumerate(std::unique_ptr<DeviceModel> next, uint64_t delay_ns) = 0;
};

class DeviceModel {
  public:
    virtual ~DeviceModel() = default;

    virtual void Attach(DevicePort* port) = 0;
    // The port is gone; the device must not use it after this returns.
    virtual void Detach() = 0;

    // Standard requests on endpoint 0. `out` holds the descriptor only when
    // the request is Answered.
    virtual ControlAnswer GetDescriptor(uint8_t type, uint8_t index, uint16_t language,
                                        std::vector<uint8_t>* out) = 0;
    virtual ControlAnswer SetConfiguration(uint8_t value) = 0;
    // A false result stalls the request. The bus asks this in the same instant
    // as the SetConfiguration the device has just answered, so a device cannot
    // hang in between; leaving it unanswered would strand a configuration whose
    // handle the caller never learned.
    virtual bool SetInterface(uint8_t interface_number, uint8_t alternate_setting) = 0;

    // A transfer on a data endpoint; answered through DevicePort::Complete.
    virtual void Submit(const Transfer& transfer) = 0;
    // The host withdrew a transfer that was not yet completed (cancel, abort).
    virtual void Cancel(uint64_t transfer_id) = 0;

    // One line for traces and summaries, e.g. "variant 1 (5D2E:0B41), boot loader".
    virtual std::string Describe() const = 0;
};

}  // namespace host::usb
