/*
 * Creates, links and deletes driver and device objects whose memory is owned by the tracker's
 * driver and device records, keyed by object address. Every public function takes the tracker's
 * objects mutex, so stack links, a driver's device list and the records change together.
 * DeleteDeviceLocked is the unlinking step shared by device and driver deletion. Attaching records
 * `attached_to` on the upper device, and PhysicalDeviceOf follows those records downward.
 */
#include "host/io/io_manager.h"

#include <cstring>

#include "host/host.h"
#include "host/io/irp_tracker.h"
#include "host/kernel/text.h"

namespace host {

namespace {

constexpr CSHORT kDriverObjectType = 4;  // the platform's object type numbers
constexpr CSHORT kDeviceObjectType = 3;

// Default for every MajorFunction slot, so a request to a driver with no handler for it still goes
// through the completion walk instead of being left unfinished.
NTSTATUS CompleteAsInvalidRequest(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    UNREFERENCED_PARAMETER(DeviceObject);
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    IofCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

std::u16string Utf16(const std::string& text) {
    // Object names are ASCII.
    return std::u16string(text.begin(), text.end());
}

// The pointer points into the map: it is valid only while the objects mutex stays held and the
// record is not erased.
IrpTracker::DeviceRecord* FindDevice(IrpTracker& tracker, const void* device) {
    auto found = tracker.devices().find(AddressKey(device));
    return found == tracker.devices().end() ? nullptr : &found->second;
}

// Expects the objects mutex held. An address with no record is ignored, so a second delete does
// nothing. Erasing the record frees the device memory, which is why every field of the device is
// read before that.
void DeleteDeviceLocked(IrpTracker& tracker, PDEVICE_OBJECT device) {
    auto found = tracker.devices().find(AddressKey(device));
    if (found == tracker.devices().end()) return;
    // Unhook it from the stack on both sides.
    if (found->second.attached_to != nullptr) found->second.attached_to->AttachedDevice = nullptr;
    // Devices stacked directly on this one drop their link to it, so PhysicalDeviceOf stops at
    // them.
    for (auto& entry : tracker.devices())
        if (entry.second.attached_to == device) entry.second.attached_to = nullptr;
    // And from its driver's list.
    if (PDRIVER_OBJECT driver = device->DriverObject) {
        // Walks through a pointer to the link itself, so removing the head and removing a later
        // entry are the same assignment.
        PDEVICE_OBJECT* link = &driver->DeviceObject;
        while (*link != nullptr && *link != device) link = &(*link)->NextDevice;
        if (*link == device) *link = device->NextDevice;
    }
    tracker.devices().erase(found);
}

}  // namespace

PDRIVER_OBJECT CreateDriverObject(const std::string& name) {
    IrpTracker& tracker = Host::Current().irps();
    IrpTracker::DriverRecord record;
    // The objects are held by unique_ptr, so their addresses stay put when the record moves into
    // the map; the returned pointer is also the record's key.
    record.object = std::make_unique<DRIVER_OBJECT>();
    record.extension = std::make_unique<DRIVER_EXTENSION>();
    record.name = Utf16(name);
    PDRIVER_OBJECT driver = record.object.get();
    std::memset(driver, 0, sizeof *driver);
    std::memset(record.extension.get(), 0, sizeof(DRIVER_EXTENSION));
    driver->Type = kDriverObjectType;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = record.extension.get();
    record.extension->DriverObject = driver;
    driver->DriverName.Buffer = const_cast<PWSTR>(record.name.c_str());
    driver->DriverName.Length = static_cast<USHORT>(record.name.size() * sizeof(WCHAR));
    // Adds room for the terminating null that c_str supplies: a 14-character name gives Length 28
    // and MaximumLength 30.
    driver->DriverName.MaximumLength = driver->DriverName.Length + sizeof(WCHAR);
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) dispatch = CompleteAsInvalidRequest;
    std::lock_guard<std::mutex> lock(tracker.objects_mutex());
    tracker.drivers().emplace(AddressKey(driver), std::move(record));
    return driver;
}

void DeleteDriverObject(PDRIVER_OBJECT driver) {
    IrpTracker& tracker = Host::Current().irps();
    std::lock_guard<std::mutex> lock(tracker.objects_mutex());
    while (driver->DeviceObject != nullptr) DeleteDeviceLocked(tracker, driver->DeviceObject);
    tracker.drivers().erase(AddressKey(driver));
}

PDEVICE_OBJECT CreateDeviceObject(PDRIVER_OBJECT driver, CCHAR stack_size, ULONG extension_size,
                                  ULONG device_type) {
    IrpTracker& tracker = Host::Current().irps();
    // Rounds up to a multiple of 16 so the extension starts 16-byte aligned; an object of 330
    // bytes would put the extension at 336.
    size_t extension_offset = (sizeof(DEVICE_OBJECT) + 15) & ~size_t{15};
    IrpTracker::DeviceRecord record;
    // The trailing () zeroes the object and its extension, which is why only the non-zero fields
    // are set below.
    record.memory.reset(new uint8_t[extension_offset + extension_size]());
    auto* device = reinterpret_cast<PDEVICE_OBJECT>(record.memory.get());
    device->Type = kDeviceObjectType;
    device->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + extension_size);
    device->DriverObject = driver;
    device->DeviceExtension =
        extension_size == 0 ? nullptr : record.memory.get() + extension_offset;
    device->DeviceType = device_type;
    device->StackSize = stack_size;
    std::lock_guard<std::mutex> lock(tracker.objects_mutex());
    // New devices go at the head of the driver's list.
    device->NextDevice = driver->DeviceObject;
    driver->DeviceObject = device;
    tracker.devices().emplace(AddressKey(device), std::move(record));
    return device;
}

void DeleteDeviceObject(PDEVICE_OBJECT device) {
    IrpTracker& tracker = Host::Current().irps();
    std::lock_guard<std::mutex> lock(tracker.objects_mutex());
    DeleteDeviceLocked(tracker, device);
}

PDEVICE_OBJECT AttachDeviceObject(PDEVICE_OBJECT upper, PDEVICE_OBJECT lower) {
    IrpTracker& tracker = Host::Current().irps();
    std::lock_guard<std::mutex> lock(tracker.objects_mutex());
    // Requests go to the top of the stack `lower` belongs to.
    while (lower->AttachedDevice != nullptr) lower = lower->AttachedDevice;
    lower->AttachedDevice = upper;
    upper->StackSize = static_cast<CCHAR>(lower->StackSize + 1);
    if (IrpTracker::DeviceRecord* record = FindDevice(tracker, upper)) record->attached_to = lower;
    return lower;
}

void DetachDeviceObject(PDEVICE_OBJECT lower) {
    IrpTracker& tracker = Host::Current().irps();
    std::lock_guard<std::mutex> lock(tracker.objects_mutex());
    if (lower->AttachedDevice != nullptr) {
        // Clears the upper device's record link so that PhysicalDeviceOf no longer walks through
        // it.
        if (IrpTracker::DeviceRecord* record = FindDevice(tracker, lower->AttachedDevice))
            record->attached_to = nullptr;
    }
    lower->AttachedDevice = nullptr;
}

void SetInstancePath(PDEVICE_OBJECT pdo, const std::string& instance_path) {
    IrpTracker& tracker = Host::Current().irps();
    std::lock_guard<std::mutex> lock(tracker.objects_mutex());
    if (IrpTracker::DeviceRecord* record = FindDevice(tracker, pdo))
        record->instance_path = instance_path;
}

std::string InstancePath(PDEVICE_OBJECT device) {
    IrpTracker& tracker = Host::Current().irps();
    std::lock_guard<std::mutex> lock(tracker.objects_mutex());
    IrpTracker::DeviceRecord* record = FindDevice(tracker, device);
    return record == nullptr ? std::string() : record->instance_path;
}

// Follows attached_to links down to a device that has an instance path or has nothing below it. A
// filter with no path stacked on a PDO that has one gives the PDO. A device with no record gives
// null.
PDEVICE_OBJECT PhysicalDeviceOf(PDEVICE_OBJECT device) {
    IrpTracker& tracker = Host::Current().irps();
    std::lock_guard<std::mutex> lock(tracker.objects_mutex());
    IrpTracker::DeviceRecord* record = FindDevice(tracker, device);
    while (record != nullptr) {
        if (!record->instance_path.empty() || record->attached_to == nullptr) return device;
        device = record->attached_to;
        record = FindDevice(tracker, device);
    }
    return nullptr;
}

// Counts only device records; driver records are not included.
size_t LiveDeviceObjects() {
    IrpTracker& tracker = Host::Current().irps();
    std::lock_guard<std::mutex> lock(tracker.objects_mutex());
    return tracker.devices().size();
}

}  // namespace host
