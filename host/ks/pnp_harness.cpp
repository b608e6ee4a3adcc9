/*
 * Runs a loaded driver through the PnP life of the devices on a USB bus. LoadDriver calls
 * DriverEntry and then becomes the bus listener; arrivals and departures from the bus are queued
 * and handled later in one scheduled pass at PASSIVE_LEVEL, and that pass waits while any driver
 * callback runs. Each arrival builds a record with an FDO, a KSDEVICE and a device node, then
 * calls Add and Start. A departure calls SurpriseRemoval, then either removes the device at once
 * or waits for the last filter handle, which queues FinishRemoval. mutex_ guards the records, the
 * queue and the history; driver callbacks always run without it.
 */
#include "host/ks/pnp_harness.h"

#include "host/host.h"
#include "host/io/io_manager.h"
#include "host/kernel/irql.h"
#include "host/ks/driver_call.h"
#include "host/ks/file_objects.h"
#include "host/ks/pnp_device_record.h"
#include "host/usb/usb_bus.h"
#include "host/verifier/verifier.h"

namespace host::ks {

namespace {

Scheduler& Clock() {
    return Host::Current().scheduler();
}

}  // namespace

PnpHarness::PnpHarness() {
    // The verifier's outstanding-resource check reports the file objects still listed in the
    // object table, that is, filter and pin handles not yet closed.
    Host::Current().verifier().AddOutstandingSource("ks", [this] {
        std::vector<std::string> lines;
        size_t open = objects_.Count(ObjectKind::File);
        if (open != 0)
            lines.push_back("ks: " + std::to_string(open) + " filter or pin handle(s) still open");
        return lines;
    });
}

PnpHarness::~PnpHarness() {
    // Without a host there is no scheduler, bus or verifier left to call. Queued work is dropped
    // before unloading so that nothing queued earlier runs against a harness being destroyed.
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
        // Only one driver is loaded at a time.
        if (driver_ != nullptr) return STATUS_INVALID_DEVICE_REQUEST;
        driver_ = CreateDriverObject("\\Driver\\dmbt");
        registry_path_ = registry_path;
        // The UNICODE_STRING points into the member u16string, so it stays valid as long as the
        // harness does. Length is in bytes: a 10-character path gives 20.
        registry_path_string_.Buffer = registry_path_.data();
        registry_path_string_.Length = static_cast<USHORT>(registry_path_.size() * sizeof(WCHAR));
        registry_path_string_.MaximumLength = registry_path_string_.Length;
    }
    // DriverEntry runs with mutex_ released because it may call RecordDeviceDescriptor, which
    // takes that mutex.
    PDRIVER_OBJECT driver = driver_;
    EnterCallback();
    NTSTATUS status = entry(driver, &registry_path_string_);
    LeaveCallback("DriverEntry", nullptr, "DriverEntry -> " + StatusText(status));
    // On failure, the descriptor that DriverEntry may have recorded is dropped along with the
    // driver object, and the bus never gets a listener.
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
    // Devices are removed before DriverUnload runs, and the lock is released around DriverUnload
    // for the same reason as around DriverEntry.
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
    // Keyed by driver object; a second call for the same driver replaces the descriptor, and
    // HandleArrival reads the entry for driver_.
    descriptors_[driver] = descriptor;
    return STATUS_SUCCESS;
}

// ---------------------------------------------------------------- bus events

void PnpHarness::DeviceArrived(usb::PortId port, PDEVICE_OBJECT pdo) {
    // Bus notifications only queue the event; the driver's callbacks run later from ProcessWork,
    // not inside the bus's call.
    QueueWork(Work{WorkKind::Arrival, port, pdo, kNoDevice});
}

void PnpHarness::DeviceLeft(usb::PortId port, PDEVICE_OBJECT pdo) {
    QueueWork(Work{WorkKind::Departure, port, pdo, kNoDevice});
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
                // work_event_ is cleared before ProcessWork so that work queued from now on can
                // schedule a new pass.
                work_event_ = 0;
            }
            ProcessWork();
        },
        "pnp: device arrivals and removals", WorkLevel::Passive);
}

void PnpHarness::ProcessWork() {
    {
        Lock lock(mutex_);
        // These are checked again because a callback may have begun between scheduling and
        // running.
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
                "pnp: device arrivals and removals", WorkLevel::Passive);
            return;
        }
        // From here each item is popped under the lock and handled without it, so work queued
        // during handling, such as FinishRemoval from the last filter close, is taken by this same
        // loop.
        processing_ = true;
    }
    for (;;) {
        Work work;
        {
            Lock lock(mutex_);
            if (work_.empty()) {
                // processing_ is cleared in the same critical section that finds the queue empty,
                // so a QueueWork that follows will schedule a new pass.
                processing_ = false;
                return;
            }
            work = work_.front();
            work_.pop_front();
        }
        switch (work.kind) {
            case WorkKind::Arrival:
                HandleArrival(work.port, work.pdo);
                break;
            case WorkKind::Departure:
                HandleDeparture(work.pdo);
                break;
            case WorkKind::FinishRemoval:
                FinishRemoval(work.device);
                break;
        }
    }
}

void PnpHarness::HandleArrival(usb::PortId port, PDEVICE_OBJECT pdo) {
    DeviceRecord* record;
    {
        Lock lock(mutex_);
        // A device with no driver waits on the bus; LoadDriver claims it.
        if (driver_ == nullptr || FindPresentByPdoLocked(pdo) != nullptr) return;
        // A PDO for which the bus gives port 0 is not claimed.
        if (bus_ == nullptr || bus_->PortOf(pdo) == 0) return;
        auto owned = std::make_unique<DeviceRecord>();
        record = owned.get();
        record->handle = next_handle_++;
        record->port = port;
        record->pdo = pdo;
        // The extension has room for one PKSDEVICE; it is set to the KSDEVICE once that has been
        // filled in.
        record->fdo = CreateDeviceObject(driver_, 1, sizeof(PKSDEVICE));
        PDEVICE_OBJECT next = AttachDeviceObject(record->fdo, pdo);

        record->ksdevice = std::make_unique<KSDEVICE>();
        KSDEVICE& device = *record->ksdevice;
        auto descriptor = descriptors_.find(driver_);
        // With no descriptor recorded, dispatch() returns null and every device callback is
        // skipped.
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
        record->node = std::make_shared<DeviceNode>(record->handle, &device, record->fdo);
        // The device's table entry holds the node alive and names the device as its own, so
        // KsGetDevice on a KSDEVICE returns that same KSDEVICE.
        objects_.Add(&device, ObjectKind::Device, &device, record->node);
        record->present = true;
        // Handles come from an increasing counter, so each arrival, even of the same PDO again,
        // gets a new one.
        devices_[record->handle] = std::move(owned);
    }
    // Add and Start run after the lock is released, since they are driver callbacks.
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
        {
            std::lock_guard<std::mutex> node_lock(record->node->state_mutex);
            // The node stops accepting before SurpriseRemoval runs.
            record->node->accepting = false;
        }
        // The device is gone already: no Stop, whatever state it was in.
        CallSurpriseRemoval(*record);
        record->departed = true;
        // While filters are open, the device stops being present to lookups, but RemovalDone is
        // withheld until FinishRemoval runs.
        if (record->node->OpenFilters() > 0) {
            // Remove waits for the last filter handle; so does the PDO.
            DeviceHandle handle = record->handle;
            {
                Lock lock(mutex_);
                record->present = false;
                record->removal_pending = true;
            }
            std::lock_guard<std::mutex> node_lock(record->node->state_mutex);
            // The callback captures the handle, not the record pointer; FinishRemoval looks the
            // record up again and checks removal_pending.
            record->node->on_last_close = [this, handle] {
                QueueWork(Work{WorkKind::FinishRemoval, 0, nullptr, handle});
            };
            return;
        }
        CallRemove(*record);
        Teardown(*record);
    }
    // RemovalDone is sent even for a PDO no present record claims.
    Host::Current().usb().RemovalDone(pdo);
}

void PnpHarness::FinishRemoval(DeviceHandle handle) {
    DeviceRecord* record;
    {
        Lock lock(mutex_);
        record = FindLocked(handle);
        // Clearing removal_pending under the lock makes a second FinishRemoval for the same
        // handle, queued or called from RemoveAllDevices, return here.
        if (record == nullptr || !record->removal_pending) return;
        record->removal_pending = false;
    }
    {
        std::lock_guard<std::mutex> node_lock(record->node->state_mutex);
        record->node->on_last_close = nullptr;
    }
    // Both are read before Remove and Teardown run.
    PDEVICE_OBJECT pdo = record->pdo;
    bool departed = record->departed;
    CallRemove(*record);
    Teardown(*record);
    if (departed) Host::Current().usb().RemovalDone(pdo);
}

void PnpHarness::ForceCloseHandles(DeviceRecord& record) {
    size_t open = record.node->OpenFilters();
    if (open == 0) return;
    Host::Current().verifier().Report(
        "ks", "the driver unloads while clients hold " + std::to_string(open) +
                  " filter handle(s) on device " + std::to_string(record.handle) +
                  "; they are closed now");
    // Live file objects are collected under the node lock and closed after it is released; expired
    // weak references are skipped.
    std::vector<std::shared_ptr<_FILE_OBJECT>> files;
    {
        std::lock_guard<std::mutex> node_lock(record.node->state_mutex);
        for (const auto& weak : record.node->filter_files)
            if (auto file = weak.lock()) files.push_back(file);
    }
    for (const auto& file : files) CloseFileNow(file);
}

bool PnpHarness::PnpWorkPending() const {
    {
        Lock lock(mutex_);
        if (!work_.empty() || processing_) return true;
    }
    // PnP events the bus has not yet delivered count as pending too.
    return Host::Current().usb().PnpEventsPending();
}

bool PnpHarness::Settle(VirtualTime limit) {
    Scheduler& clock = Clock();
    VirtualTime now = clock.Now();
    // The deadline saturates: a limit larger than what remains before kNever gives kNever instead
    // of wrapping.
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
    // Stop leaves the device present and still accepting, so Start can bring it back.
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
    // A started device is refused; a failed Start removes the device.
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
    size_t open = record->node->OpenFilters();
    // Remove is vetoed while any filter is open, and the veto is recorded in the device's history.
    if (open > 0) {
        Lock lock(mutex_);
        history_.push_back(PnpEvent{Clock().Now(), handle,
                                    "Remove vetoed: " + std::to_string(open) + " open filter(s)"});
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    {
        std::lock_guard<std::mutex> node_lock(record->node->state_mutex);
        // The order is: stop accepting, Stop if started, Remove, then Teardown.
        record->node->accepting = false;
    }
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
    // The scheduler runs until the departure has been handled. With filters open, present is
    // already false once removal is deferred, so this returns before Remove runs.
    Clock().RunUntil([this, handle] { return !IsPresent(handle); }, kNever, "surprise removal");
    return STATUS_SUCCESS;
}

void PnpHarness::RemoveAllDevices() {
    // Raw pointers are taken under the lock; Teardown leaves records in devices_, so they stay
    // valid during the loop below.
    std::vector<DeviceRecord*> records;
    {
        Lock lock(mutex_);
        for (const auto& [handle, record] : devices_)
            if (record->present || record->removal_pending) records.push_back(record.get());
    }
    for (DeviceRecord* record : records) {
        // Handles are force-closed first so that Remove is not vetoed; devices already waiting for
        // removal are finished instead.
        ForceCloseHandles(*record);
        if (record->removal_pending)
            FinishRemoval(record->handle);
        else
            Remove(record->handle);
    }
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

std::shared_ptr<DeviceNode> PnpHarness::Node(DeviceHandle handle) const {
    Lock lock(mutex_);
    DeviceRecord* record = FindLocked(handle);
    // Once Teardown has reset the KSDEVICE, this gives null even though the record still holds its
    // node.
    if (record == nullptr || !record->ksdevice) return nullptr;
    return record->node;
}

bool PnpHarness::RemovalPending(DeviceHandle handle) const {
    Lock lock(mutex_);
    DeviceRecord* record = FindLocked(handle);
    return record != nullptr && record->removal_pending;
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

// Callers hold mutex_.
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
    // Table entries go first, so lookups by these addresses fail before the factories, their
    // filters and their pins are freed. The record's own node reference keeps the node alive.
    for (const auto& factory : record.node->factories) objects_.Remove(factory.get());
    objects_.Remove(record.ksdevice.get());
    // The factories take their closed filters and pins with them; clients that
    // still hold a file object keep its own object alive.
    record.node->factories.clear();
    DeleteDeviceObject(record.fdo);
    record.fdo = nullptr;
    record.ksdevice.reset();
    // The record stays in devices_ with its handle, port and PDO, so history and handle lookups
    // still answer for it.
    record.present = false;
}

}  // namespace host::ks
