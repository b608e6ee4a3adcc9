/*
 * Models a hub's bus: device models attach to ports, each gets a PDO named from its device
 * descriptor, and a listener hears of arrivals and departures. Models reach the bus through
 * DevicePortImpl, which forwards scheduling, completions, disconnection and re-enumeration under
 * the device's serial. All state sits under mutex_; scheduled events are tracked in events_ or a
 * device's device_events and do nothing once dropped from them. Departure runs in order:
 * DepartLocked, a FinishDeparture event, then RemovalDone. Fault injection, latencies, trace
 * queries and a pending-request report for the verifier complete it.
 */
#include "host/usb/usb_bus.h"

#include <cstdio>

#include "host/host.h"
#include "host/io/io_manager.h"
#include "host/usb/bus_records.h"
#include "host/usb/usbd_status.h"
#include "host/verifier/verifier.h"

namespace host::usb {

namespace {

// The driver object's internal device control entry, forwarding to the current host's bus.
NTSTATUS DispatchInternalControl(PDEVICE_OBJECT device, PIRP irp) {
    return Host::Current().usb().Dispatch(device, irp);
}

Scheduler& Clock() {
    return Host::Current().scheduler();
}

// idVendor is read from bytes 8 and 9, idProduct from 10 and 11, low byte first; a short or
// missing descriptor gives zeros. Bytes 34 12 78 56 on port 3 give USB\VID_1234&PID_5678\3.
std::string InstancePathFor(const std::vector<uint8_t>& descriptor, PortId port) {
    unsigned vendor = 0, product = 0;
    if (descriptor.size() >= sizeof(USB_DEVICE_DESCRIPTOR)) {
        vendor = descriptor[8] | descriptor[9] << 8;
        product = descriptor[10] | descriptor[11] << 8;
    }
    char path[64];
    std::snprintf(path, sizeof path, "USB\\VID_%04X&PID_%04X\\%u", vendor, product, port);
    return path;
}

std::string PortText(PortId port) {
    return "port " + std::to_string(port);
}

}  // namespace

UsbBus::UsbBus() = default;

// Does nothing once the host is gone; otherwise cancels bus and device events, detaches present
// models and deletes every PDO and the driver object.
UsbBus::~UsbBus() {
    Lock lock(mutex_);
    if (!Host::Exists()) return;
    for (EventId id : events_) Clock().Cancel(id);
    for (auto& device : devices_) {
        for (EventId id : device->device_events) Clock().Cancel(id);
        device->device_events.clear();
        if (device->present) device->model->Detach();
        device->present = false;
        DeleteDeviceObject(device->pdo);
    }
    devices_.clear();
    if (driver_ != nullptr) DeleteDriverObject(driver_);
}

// Creates the driver object and registers the verifier source on first use; later calls change
// nothing.
void UsbBus::EnsureSetUpLocked() {
    if (driver_ == nullptr) {
        driver_ = CreateDriverObject("\\Driver\\usbhub");
        driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = &DispatchInternalControl;
    }
    if (!verifier_source_) {
        verifier_source_ = true;
        Host::Current().verifier().AddOutstandingSource("usb",
                                                        [this] { return OutstandingReport(); });
    }
}

PDRIVER_OBJECT UsbBus::DriverObject() {
    Lock lock(mutex_);
    EnsureSetUpLocked();
    return driver_;
}

// ---------------------------------------------------------------- ports

PortId UsbBus::Attach(std::unique_ptr<DeviceModel> device, BusSpeed speed) {
    // The arrival is announced after the lock is released.
    Lock lock(mutex_);
    EnsureSetUpLocked();
    PortId port = next_port_++;
    BusDevice* attached = AttachLocked(port, std::move(device), speed);
    PDEVICE_OBJECT pdo = attached->pdo;
    lock.unlock();
    Announce(port, pdo);
    return port;
}

// Each attachment gets a new serial, so a device re-attached on a port is a new record that old
// pipes and requests do not match. The port now maps to it, and the model is attached before its
// descriptor is read.
BusDevice* UsbBus::AttachLocked(PortId port, std::unique_ptr<DeviceModel> model, BusSpeed speed) {
    auto device = std::make_unique<BusDevice>();
    BusDevice* raw = device.get();
    raw->serial = next_serial_++;
    raw->port = port;
    raw->speed = speed;
    raw->model = std::move(model);
    raw->port_impl = std::make_unique<DevicePortImpl>(*this, raw->serial);
    devices_.push_back(std::move(device));
    current_[port] = raw;

    raw->model->Attach(raw->port_impl.get());
    std::vector<uint8_t> descriptor;
    if (raw->model->GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &descriptor) !=
        ControlAnswer::Answered)
        descriptor.clear();
    raw->instance_path = InstancePathFor(descriptor, port);
    // StackSize 1: a driver above needs one stack location more than this.
    raw->pdo = CreateDeviceObject(driver_, 1, 0);
    SetInstancePath(raw->pdo, raw->instance_path);
    by_pdo_[raw->pdo] = raw;
    return raw;
}

// The listener is read under the lock and called outside it.
void UsbBus::Announce(PortId port, PDEVICE_OBJECT pdo) {
    BusListener* listener;
    {
        Lock lock(mutex_);
        listener = listener_;
    }
    if (listener != nullptr) listener->DeviceArrived(port, pdo);
}

// Only the device currently on the port departs; an empty port is ignored.
void UsbBus::Detach(PortId port) {
    Lock lock(mutex_);
    auto it = current_.find(port);
    if (it == current_.end()) return;
    DepartLocked(it->second);
}

// A time already past fires at once: with now 500 and when 200 the delay is 0.
void UsbBus::SurpriseRemoveAt(PortId port, VirtualTime when) {
    Lock lock(mutex_);
    VirtualTime now = Clock().Now();
    ScheduleLocked(
        when > now ? when - now : 0, [this, port] { Detach(port); },
        "usb: surprise removal of " + PortText(port));
}

BusDevice* UsbBus::FindBySerialLocked(uint64_t serial) const {
    for (const auto& device : devices_)
        if (device->serial == serial) return device.get();
    return nullptr;
}

// Repeat calls do nothing once present is false. The port mapping is erased only if it still
// points here, since a newer device may own the port. pnp_events_ counts the departure until
// FinishDeparture runs.
void UsbBus::DepartLocked(BusDevice* device) {
    if (!device->present) return;
    device->present = false;
    auto it = current_.find(device->port);
    if (it != current_.end() && it->second == device) current_.erase(it);
    for (EventId id : device->device_events) Clock().Cancel(id);
    device->device_events.clear();
    device->model->Detach();

    uint64_t serial = device->serial;
    std::vector<Request> orphans =
        TakeRequestsLocked([serial](const Request& r) { return r.device_serial == serial; });
    for (Request& orphan : orphans)
        if (orphan.event != 0) Clock().Cancel(orphan.event);
    ++pnp_events_;
    // The requests complete and the listener hears of it from an event, never
    // from inside whatever made the device leave (it may be the device itself,
    // in the middle of a request).
    auto shared = std::make_shared<std::vector<Request>>(std::move(orphans));
    ScheduleLocked(
        0, [this, serial, shared] { FinishDeparture(serial, std::move(*shared)); },
        "usb: device leaves " + PortText(device->port));
}

// Completes the taken requests with USBD_STATUS_DEVICE_GONE without the lock, then tells the
// listener, or with none finishes the removal itself; a record already gone tells no one.
void UsbBus::FinishDeparture(uint64_t serial, std::vector<Request> orphans) {
    CompleteOrphans(orphans, USBD_STATUS_DEVICE_GONE);
    Lock lock(mutex_);
    BusDevice* device = FindBySerialLocked(serial);
    BusListener* listener = listener_;
    PortId port = device != nullptr ? device->port : 0;
    PDEVICE_OBJECT pdo = device != nullptr ? device->pdo : nullptr;
    lock.unlock();
    if (pdo != nullptr) {
        if (listener != nullptr)
            listener->DeviceLeft(port, pdo);
        else
            RemovalDone(pdo);
    }
    lock.lock();
    --pnp_events_;
}

// Ignores unknown PDOs and ones whose device is present. Retiring the pipes and configuration
// makes their handles fail lookup; erasing the record also destroys its model.
void UsbBus::RemovalDone(PDEVICE_OBJECT pdo) {
    Lock lock(mutex_);
    auto it = by_pdo_.find(pdo);
    if (it == by_pdo_.end() || it->second->present) return;
    BusDevice* device = it->second;
    for (Pipe* pipe : device->pipes) pipe->live = false;
    device->pipes.clear();
    if (device->configuration != nullptr) device->configuration->live = false;
    by_pdo_.erase(it);
    DeleteDeviceObject(pdo);
    for (auto d = devices_.begin(); d != devices_.end(); ++d) {
        if (d->get() == device) {
            devices_.erase(d);
            break;
        }
    }
}

// True while a departure or re-enumeration is scheduled but not finished.
bool UsbBus::PnpEventsPending() const {
    Lock lock(mutex_);
    return pnp_events_ > 0;
}

// A new listener hears, outside the lock, of every device already present.
void UsbBus::SetListener(BusListener* listener) {
    std::vector<std::pair<PortId, PDEVICE_OBJECT>> present;
    {
        Lock lock(mutex_);
        listener_ = listener;
        for (const auto& device : devices_)
            if (device->present) present.emplace_back(device->port, device->pdo);
    }
    if (listener == nullptr) return;
    for (const auto& [port, pdo] : present) listener->DeviceArrived(port, pdo);
}

bool UsbBus::IsPresent(PortId port) const {
    Lock lock(mutex_);
    return current_.count(port) != 0;
}

PDEVICE_OBJECT UsbBus::Pdo(PortId port) const {
    Lock lock(mutex_);
    auto it = current_.find(port);
    return it != current_.end() ? it->second->pdo : nullptr;
}

PortId UsbBus::PortOf(PDEVICE_OBJECT pdo) const {
    Lock lock(mutex_);
    auto it = by_pdo_.find(pdo);
    return it != by_pdo_.end() ? it->second->port : 0;
}

DeviceModel* UsbBus::Device(PortId port) const {
    Lock lock(mutex_);
    auto it = current_.find(port);
    return it != current_.end() ? it->second->model.get() : nullptr;
}

std::vector<PortId> UsbBus::Ports() const {
    Lock lock(mutex_);
    std::vector<PortId> ports;
    for (const auto& [port, device] : current_) ports.push_back(port);
    return ports;
}

// Removable, surprise removal allowed, D0 while working and D3 in every sleeping state, with the
// port as Address and UINumber.
bool UsbBus::Capabilities(PDEVICE_OBJECT pdo, DEVICE_CAPABILITIES* capabilities) const {
    Lock lock(mutex_);
    auto it = by_pdo_.find(pdo);
    if (it == by_pdo_.end()) return false;
    *capabilities = DEVICE_CAPABILITIES{};
    capabilities->Size = sizeof(DEVICE_CAPABILITIES);
    capabilities->Version = 1;
    capabilities->Removable = 1;
    capabilities->SurpriseRemovalOK = 1;
    capabilities->UniqueID = 0;
    capabilities->Address = it->second->port;
    capabilities->UINumber = it->second->port;
    capabilities->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int state = PowerSystemSleeping1; state < PowerSystemMaximum; ++state)
        capabilities->DeviceState[state] = PowerDeviceD3;
    capabilities->SystemWake = PowerSystemUnspecified;
    capabilities->DeviceWake = PowerDeviceUnspecified;
    return true;
}

// ---------------------------------------------------------------- device side

uint64_t UsbBus::ScheduleForDevice(uint64_t serial, uint64_t delay_ns, std::function<void()> fn,
                                   std::string what) {
    Lock lock(mutex_);
    BusDevice* device = FindBySerialLocked(serial);
    if (device == nullptr || !device->present) return 0;
    auto id = std::make_shared<EventId>(0);
    *id = Clock().After(
        delay_ns,
        [this, serial, id, fn = std::move(fn)] {
            Lock inner(mutex_);
            BusDevice* owner = FindBySerialLocked(serial);
            // Device activity runs under the bus lock, as everything else that
            // touches a device model does.
            if (owner == nullptr || owner->device_events.erase(*id) == 0) return;
            fn();
        },
        std::move(what));
    device->device_events.insert(*id);
    return *id;
}

// Only an id this device still owns is cancelled.
void UsbBus::CancelForDevice(uint64_t serial, uint64_t id) {
    Lock lock(mutex_);
    BusDevice* device = FindBySerialLocked(serial);
    if (device == nullptr || device->device_events.erase(id) == 0) return;
    Clock().Cancel(id);
}

void UsbBus::OnDeviceDisconnect(uint64_t serial) {
    Lock lock(mutex_);
    BusDevice* device = FindBySerialLocked(serial);
    if (device != nullptr) DepartLocked(device);
}

// The device departs, then after delay_ns next attaches on the same port and speed under a new
// serial; pnp_events_ counts the wait until it is announced.
void UsbBus::OnDeviceReenumerate(uint64_t serial, std::unique_ptr<DeviceModel> next,
                                 uint64_t delay_ns) {
    Lock lock(mutex_);
    BusDevice* device = FindBySerialLocked(serial);
    if (device == nullptr || !device->present) return;
    PortId port = device->port;
    BusSpeed speed = device->speed;
    DepartLocked(device);
    ++pnp_events_;
    auto shared = std::make_shared<std::unique_ptr<DeviceModel>>(std::move(next));
    ScheduleLocked(
        delay_ns,
        [this, port, speed, shared] {
            Lock inner(mutex_);
            BusDevice* arrived = AttachLocked(port, std::move(*shared), speed);
            PDEVICE_OBJECT pdo = arrived->pdo;
            inner.unlock();
            Announce(port, pdo);
            inner.lock();
            --pnp_events_;
        },
        "usb: device re-enumerates on " + PortText(port));
}

// High is returned for a serial the bus no longer knows.
BusSpeed UsbBus::SpeedOf(uint64_t serial) const {
    Lock lock(mutex_);
    BusDevice* device = FindBySerialLocked(serial);
    return device != nullptr ? device->speed : BusSpeed::High;
}

uint64_t DevicePortImpl::NowNs() const {
    return Clock().Now();
}
BusSpeed DevicePortImpl::Speed() const {
    return bus_.SpeedOf(serial_);
}
// Each call carries the serial this port was made with, so the bus acts only on that record.
uint64_t DevicePortImpl::Schedule(uint64_t delay_ns, std::function<void()> fn, std::string what) {
    return bus_.ScheduleForDevice(serial_, delay_ns, std::move(fn), std::move(what));
}
void DevicePortImpl::CancelScheduled(uint64_t id) {
    bus_.CancelForDevice(serial_, id);
}
void DevicePortImpl::Complete(uint64_t transfer_id, TransferResult result) {
    bus_.OnDeviceComplete(serial_, transfer_id, std::move(result));
}
void DevicePortImpl::Disconnect() {
    bus_.OnDeviceDisconnect(serial_);
}
void DevicePortImpl::Reenumerate(std::unique_ptr<DeviceModel> next, uint64_t delay_ns) {
    bus_.OnDeviceReenumerate(serial_, std::move(next), delay_ns);
}

// ---------------------------------------------------------------- events

EventId UsbBus::ScheduleLocked(VirtualTime delay, std::function<void()> fn, std::string what) {
    auto id = std::make_shared<EventId>(0);
    *id = Clock().After(
        delay,
        [this, id, fn = std::move(fn)] {
            {
                Lock lock(mutex_);
                if (events_.erase(*id) == 0) return;
            }
            fn();
        },
        std::move(what));
    events_.insert(*id);
    return *id;
}

// ---------------------------------------------------------------- faults, latency

void UsbBus::FailNthTransfer(uint64_t n, USBD_STATUS status) {
    Lock lock(mutex_);
    if (n == 0) return;
    faults_[data_transfers_ + n] = Fault{false, status};
}

void UsbBus::FailNthTransfer(uint64_t n, TransferStatus status) {
    FailNthTransfer(n, UsbdFromTransferStatus(status));
}

void UsbBus::StallNthTransfer(uint64_t n) {
    Lock lock(mutex_);
    if (n == 0) return;
    faults_[data_transfers_ + n] = Fault{true, USBD_STATUS_SUCCESS};
}

uint64_t UsbBus::DataTransferCount() const {
    Lock lock(mutex_);
    return data_transfers_;
}

// Shares keys with the other faults, so shortening and failing one transfer keeps only the last
// set.
void UsbBus::ShortenNthTransfer(uint64_t n, uint32_t bytes) {
    Lock lock(mutex_);
    if (n == 0) return;
    Fault fault;
    fault.answer_limit = bytes;
    faults_[data_transfers_ + n] = fault;
}

void UsbBus::FailNextSelectInUrb(USBD_STATUS status) {
    Lock lock(mutex_);
    select_urb_fault_ = status;
}

void UsbBus::ClearFaults() {
    Lock lock(mutex_);
    faults_.clear();
    select_urb_fault_ = USBD_STATUS_SUCCESS;
}

// Every speed other than High uses the full-speed latency.
void UsbBus::SetWireLatency(BusSpeed speed, VirtualTime latency) {
    Lock lock(mutex_);
    (speed == BusSpeed::High ? high_speed_latency_ : full_speed_latency_) = latency;
}

void UsbBus::SetControlLatency(VirtualTime latency) {
    Lock lock(mutex_);
    control_latency_ = latency;
}

VirtualTime UsbBus::WireLatency(BusSpeed speed) const {
    Lock lock(mutex_);
    return speed == BusSpeed::High ? high_speed_latency_ : full_speed_latency_;
}

VirtualTime UsbBus::ControlLatency() const {
    Lock lock(mutex_);
    return control_latency_;
}

// ---------------------------------------------------------------- trace

std::vector<TraceEntry> UsbBus::Trace() const {
    Lock lock(mutex_);
    return std::vector<TraceEntry>(trace_.begin(), trace_.end());
}

size_t UsbBus::TraceSize() const {
    Lock lock(mutex_);
    return trace_.size();
}

// A capacity of 0 trims nothing; otherwise the oldest entries go first.
void UsbBus::SetTraceCapacity(size_t entries) {
    Lock lock(mutex_);
    trace_capacity_ = entries;
    while (trace_capacity_ != 0 && trace_.size() > trace_capacity_) trace_.pop_front();
}

void UsbBus::ClearTrace() {
    Lock lock(mutex_);
    trace_.clear();
}

// kAnyPort matches entries of every port.
std::vector<TraceEntry> UsbBus::DataTransfers(uint8_t endpoint, PortId port) const {
    Lock lock(mutex_);
    std::vector<TraceEntry> found;
    for (const TraceEntry& entry : trace_)
        if (entry.is_data() && entry.endpoint == endpoint &&
            (port == kAnyPort || entry.port == port))
            found.push_back(entry);
    return found;
}

size_t UsbBus::PendingRequests(PortId port) const {
    Lock lock(mutex_);
    size_t count = 0;
    for (const auto& [id, request] : requests_)
        if (port == kAnyPort || request.port == port) ++count;
    return count;
}

// Times print in seconds: submitted at 1500000000 ns shows 1.500 s.
std::vector<std::string> UsbBus::OutstandingReport() const {
    Lock lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& [id, request] : requests_) {
        char since[32];
        std::snprintf(since, sizeof since, "%.3f s", request.submitted / 1e9);
        lines.push_back(
            "usb: " + DescribeRequest(request.kind, request.endpoint, request.direction) + " of " +
            PortText(request.port) + " still pending since " + since);
    }
    return lines;
}

}  // namespace host::usb
