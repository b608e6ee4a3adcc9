#include "host/ks/pnp_harness.h"

#include "host/host.h"
#include "host/kernel/io_manager.h"
#include "host/kernel/irql.h"
#include "host/ks/pnp_device_record.h"
#include "host/usb/usb_bus.h"

namespace host::ks {

namespace {

Scheduler& Clock() {
    return Host::Current().scheduler();
}

}  // namespace

PnpHarness::PnpHarness() = default;

PnpHarness::~PnpHarness() {
    if (!Host::Exists()) return;
    {
        Lock lock(mutex_);
        if (work_event_ != 0) Clock().Cancel(work_event_);
        work_event_ = 0;
        work_.clear();
    }
    UnloadDriver();
    if (bus_ != nullptr) bus_->SetListener(nullptr);
}

// ---------------------------------------------------------------- the driver

NTSTATUS PnpHarness::LoadDriver(PDRIVER_INITIALIZE entry, const std::u16string& registry_path) {
    {
        Lock lock(mutex_);
        if (driver_ != nullptr) return STATUS_INVALID_DEVICE_REQUEST;
        driver_ = CreateDriverObject("\\Driver\\dmbt");
        registry_path_ = registry_path;
        registry_path_string_.Buffer = registry_path_.data();
        registry_path_string_.Length = static_cast<USHORT>(registry_path_.size() * sizeof(WCHAR));
        registry_path_string_.MaximumLength = registry_path_string_.Length;
    }
    PDRIVER_OBJECT driver = driver_;
    EnterCallback();
    NTSTATUS status = entry(driver, &registry_path_string_);
    LeaveCallback("DriverEntry", nullptr, "DriverEntry -> " + StatusText(status));
    if (!NT_SUCCESS(status)) {
        Lock lock(mutex_);
        descriptors_.erase(driver);
        DeleteDriverObject(driver);
        driver_ = nullptr;
        return status;
    }
    bus_ = &Host::Current().usb();
    // The devices already on the bus are announced again and claimed now.
    bus_->SetListener(this);
    return status;
}

void PnpHarness::UnloadDriver() {
    RemoveAllDevices();
    Lock lock(mutex_);
    if (driver_ == nullptr) return;
    PDRIVER_OBJECT driver = driver_;
    if (driver->DriverUnload != nullptr) {
        lock.unlock();
        EnterCallback();
        driver->DriverUnload(driver);
        LeaveCallback("DriverUnload", nullptr, "DriverUnload");
        lock.lock();
    }
    descriptors_.erase(driver);
    DeleteDriverObject(driver);
    driver_ = nullptr;
}

PDRIVER_OBJECT PnpHarness::DriverObject() const {
    Lock lock(mutex_);
    return driver_;
}

const KSDEVICE_DESCRIPTOR* PnpHarness::DeviceDescriptor() const {
    Lock lock(mutex_);
    auto it = descriptors_.find(driver_);
    return it != descriptors_.end() ? it->second : nullptr;
}

NTSTATUS PnpHarness::RecordDeviceDescriptor(PDRIVER_OBJECT driver,
                                            const KSDEVICE_DESCRIPTOR* descriptor) {
    if (driver == nullptr) return STATUS_INVALID_PARAMETER;
    Lock lock(mutex_);
    descriptors_[driver] = descriptor;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- bus events

void PnpHarness::DeviceArrived(usb::PortId port, PDEVICE_OBJECT pdo) {
    QueueWork(Work{true, port, pdo});
}

void PnpHarness::DeviceLeft(usb::PortId port, PDEVICE_OBJECT pdo) {
    QueueWork(Work{false, port, pdo});
}

void PnpHarness::QueueWork(Work work) {
    Lock lock(mutex_);
    work_.push_back(work);
    ScheduleWorkLocked();
}

void PnpHarness::ScheduleWorkLocked() {
    // While a callback runs, the work waits for it: PnP handles one device
    // operation at a time, and the end of the callback schedules it again.
    if (work_.empty() || work_event_ != 0 || callbacks_running_ > 0 || processing_) return;
    work_event_ = Clock().After(
        0,
        [this] {
            {
                Lock lock(mutex_);
                work_event_ = 0;
            }
            ProcessWork();
        },
        "pnp: device arrivals and removals");
}

void PnpHarness::ProcessWork() {
    {
        Lock lock(mutex_);
        if (callbacks_running_ > 0 || processing_) return;
        if (CurrentIrql() != PASSIVE_LEVEL) {
            // Reached from a raised level (a DPC that waits is already a
            // violation); the callbacks must not run there.
            work_event_ = Clock().After(
                Microseconds(1),
                [this] {
                    {
                        Lock inner(mutex_);
                        work_event_ = 0;
                    }
                    ProcessWork();
                },
                "pnp: device arrivals and removals");
            return;
        }
        processing_ = true;
    }
    for (;;) {
        Work work;
        {
            Lock lock(mutex_);
            if (work_.empty()) {
                processing_ = false;
                return;
            }
            work = work_.front();
            work_.pop_front();
        }
        if (work.arrival)
            HandleArrival(work.port, work.pdo);
        else
            HandleDeparture(work.pdo);
    }
}

void PnpHarness::HandleArrival(usb::PortId port, PDEVICE_OBJECT pdo) {
    DeviceRecord* record;
    {
        Lock lock(mutex_);
        // A device with no driver waits on the bus; LoadDriver claims it.
        if (driver_ == nullptr || FindPresentByPdoLocked(pdo) != nullptr) return;
        if (bus_ == nullptr || bus_->PortOf(pdo) == 0) return;
        auto owned = std::make_unique<DeviceRecord>();
        record = owned.get();
        record->handle = next_handle_++;
        record->port = port;
        record->pdo = pdo;
        record->fdo = CreateDeviceObject(driver_, 1, sizeof(PKSDEVICE));
        PDEVICE_OBJECT next = AttachDeviceObject(record->fdo, pdo);

        record->ksdevice = std::make_unique<KSDEVICE>();
        KSDEVICE& device = *record->ksdevice;
        auto descriptor = descriptors_.find(driver_);
        device.Descriptor = descriptor != descriptors_.end() ? descriptor->second : nullptr;
        device.Bag = nullptr;
        device.Context = nullptr;
        device.FunctionalDeviceObject = record->fdo;
        device.PhysicalDeviceObject = pdo;
        device.NextDeviceObject = next;
        device.Started = FALSE;
        device.SystemPowerState = PowerSystemWorking;
        device.DevicePowerState = PowerDeviceD0;
        *static_cast<PKSDEVICE*>(record->fdo->DeviceExtension) = &device;
        record->present = true;
        devices_[record->handle] = std::move(owned);
    }
    if (!NT_SUCCESS(CallAdd(*record))) {
        RemoveAfterFailure(*record);
        return;
    }
    StartOrRemove(*record);
}

void PnpHarness::HandleDeparture(PDEVICE_OBJECT pdo) {
    DeviceRecord* record;
    {
        Lock lock(mutex_);
        record = FindPresentByPdoLocked(pdo);
    }
    if (record != nullptr) {
        // The device is gone already: no Stop, whatever state it was in.
        CallSurpriseRemoval(*record);
        CallRemove(*record);
        Teardown(*record);
    }
    Host::Current().usb().RemovalDone(pdo);
}

bool PnpHarness::PnpWorkPending() const {
    {
        Lock lock(mutex_);
        if (!work_.empty() || processing_) return true;
    }
    return Host::Current().usb().PnpEventsPending();
}

bool PnpHarness::Settle(VirtualTime limit) {
    Scheduler& clock = Clock();
    VirtualTime now = clock.Now();
    VirtualTime deadline = limit > kNever - now ? kNever : now + limit;
    return clock.RunUntil([this] { return !PnpWorkPending(); }, deadline, "PnP settle");
}

// ---------------------------------------------------------------- devices

NTSTATUS PnpHarness::Stop(DeviceHandle handle) {
    DeviceRecord* record;
    {
        Lock lock(mutex_);
        record = FindLocked(handle);
    }
    if (record == nullptr || !record->present) return STATUS_NO_SUCH_DEVICE;
    CallStop(*record);
    return STATUS_SUCCESS;
}

NTSTATUS PnpHarness::Start(DeviceHandle handle) {
    DeviceRecord* record;
    {
        Lock lock(mutex_);
        record = FindLocked(handle);
    }
    if (record == nullptr || !record->present) return STATUS_NO_SUCH_DEVICE;
    if (record->ksdevice->Started) return STATUS_INVALID_DEVICE_REQUEST;
    return StartOrRemove(*record);
}

NTSTATUS PnpHarness::Remove(DeviceHandle handle) {
    DeviceRecord* record;
    {
        Lock lock(mutex_);
        record = FindLocked(handle);
    }
    if (record == nullptr || !record->present) return STATUS_NO_SUCH_DEVICE;
    CallStop(*record);
    CallRemove(*record);
    Teardown(*record);
    return STATUS_SUCCESS;
}

NTSTATUS PnpHarness::SurpriseRemove(DeviceHandle handle) {
    usb::PortId port;
    PDEVICE_OBJECT pdo;
    {
        Lock lock(mutex_);
        DeviceRecord* record = FindLocked(handle);
        if (record == nullptr || !record->present) return STATUS_NO_SUCH_DEVICE;
        port = record->port;
        pdo = record->pdo;
    }
    usb::UsbBus& bus = Host::Current().usb();
    // Only the device this KSDEVICE belongs to; a re-enumerated successor on
    // the same port is another device.
    if (bus.Pdo(port) == pdo) bus.Detach(port);
    Clock().RunUntil([this, handle] { return !IsPresent(handle); }, kNever, "surprise removal");
    return STATUS_SUCCESS;
}

void PnpHarness::RemoveAllDevices() {
    for (DeviceHandle handle : Devices()) Remove(handle);
}

std::vector<DeviceHandle> PnpHarness::Devices() const {
    Lock lock(mutex_);
    std::vector<DeviceHandle> present;
    for (const auto& [handle, record] : devices_)
        if (record->present) present.push_back(handle);
    return present;
}

DeviceHandle PnpHarness::DeviceOnPort(usb::PortId port) const {
    Lock lock(mutex_);
    for (const auto& [handle, record] : devices_)
        if (record->present && record->port == port) return handle;
    return kNoDevice;
}

usb::PortId PnpHarness::PortOf(DeviceHandle handle) const {
    Lock lock(mutex_);
    DeviceRecord* record = FindLocked(handle);
    return record != nullptr ? record->port : 0;
}

bool PnpHarness::IsPresent(DeviceHandle handle) const {
    Lock lock(mutex_);
    DeviceRecord* record = FindLocked(handle);
    return record != nullptr && record->present;
}

PKSDEVICE PnpHarness::KsDevice(DeviceHandle handle) const {
    Lock lock(mutex_);
    DeviceRecord* record = FindLocked(handle);
    return record != nullptr ? record->ksdevice.get() : nullptr;
}

DeviceHandle PnpHarness::HandleOf(const KSDEVICE* device) const {
    Lock lock(mutex_);
    for (const auto& [handle, record] : devices_)
        if (device != nullptr && record->ksdevice.get() == device) return handle;
    return kNoDevice;
}

NTSTATUS PnpHarness::LastStartStatus(DeviceHandle handle) const {
    Lock lock(mutex_);
    DeviceRecord* record = FindLocked(handle);
    return record != nullptr ? record->last_start : STATUS_NO_SUCH_DEVICE;
}

std::vector<PnpEvent> PnpHarness::History() const {
    Lock lock(mutex_);
    return history_;
}

std::vector<std::string> PnpHarness::History(DeviceHandle handle) const {
    Lock lock(mutex_);
    std::vector<std::string> texts;
    for (const PnpEvent& event : history_)
        if (event.device == handle) texts.push_back(event.text);
    return texts;
}

void PnpHarness::ClearHistory() {
    Lock lock(mutex_);
    history_.clear();
}

PnpHarness::DeviceRecord* PnpHarness::FindLocked(DeviceHandle handle) const {
    auto it = devices_.find(handle);
    return it != devices_.end() ? it->second.get() : nullptr;
}

PnpHarness::DeviceRecord* PnpHarness::FindPresentByPdoLocked(PDEVICE_OBJECT pdo) const {
    for (const auto& [handle, record] : devices_)
        if (record->present && record->pdo == pdo) return record.get();
    return nullptr;
}

void PnpHarness::Teardown(DeviceRecord& record) {
    Lock lock(mutex_);
    for (PKSFILTERFACTORY factory : record.factories) DestroyFilterFactoryObject(factory);
    record.factories.clear();
    DeleteDeviceObject(record.fdo);
    record.fdo = nullptr;
    record.ksdevice.reset();
    record.present = false;
}

}  // namespace host::ks
