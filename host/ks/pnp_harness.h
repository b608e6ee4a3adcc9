// Kernel streaming at device level and the plug-and-play manager that drives
// the driver's device callbacks the way the platform does: it hears devices
// arrive and leave on the USB bus, builds the functional device object and the
// KSDEVICE, and calls Add, Start, Stop, Remove, QueryCapabilities and SetPower
// at PASSIVE_LEVEL, one at a time. Start and SetPower run with the device
// mutex held, as the platform holds it for IRP_MN_START_DEVICE and
// IRP_MN_SET_POWER.
//
// Its work (arrivals, departures, removals that waited for handles) is
// passive-level work on the scheduler: it never runs nested inside a thread
// that waits in a driver callback, only once that thread is back at top level.
//
// Open handles: a device whose filters are open when it leaves the bus gets
// SurpriseRemoval at once and Remove only after the last filter handle is
// closed, so the driver never frees its device context under an open filter.
// Meanwhile the device is no longer present (no new filter opens: they fail
// with STATUS_NO_SUCH_DEVICE), but requests on the handles already open still
// reach the driver, which finds its hardware gone. An orderly Remove is
// vetoed while filters are open, as the platform vetoes a query-remove with
// outstanding opens.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/kernel/scheduler.h"
#include "host/ks/filter_factory.h"
#include "host/ks/object_table.h"
#include "host/usb/bus_listener.h"
#include "platform/bda.h"
#include "platform/ks.h"

namespace host::usb {
class UsbBus;
}

namespace host::ks {

struct DeviceNode;

// Names one KSDEVICE for its whole life; a device that re-enumerates comes
// back as a new handle on the same port. 0 is never a device.
using DeviceHandle = uint32_t;
constexpr DeviceHandle kNoDevice = 0;

constexpr char16_t kDefaultRegistryPath[] =
    u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\dmbt";

struct PnpEvent {
    VirtualTime time = 0;
    DeviceHandle device = kNoDevice;
    std::string text;  // "Add -> 0x00000000", "Stop", "SetPower D3 from D0"
};

struct CapabilitiesResult {
    NTSTATUS status = STATUS_SUCCESS;
    DEVICE_CAPABILITIES capabilities{};
};

class PnpHarness : public usb::BusListener {
  public:
    PnpHarness();
    ~PnpHarness() override;
    PnpHarness(const PnpHarness&) = delete;
    PnpHarness& operator=(const PnpHarness&) = delete;

    // ------------------------------------------------------------ the driver
    // Creates the driver object and calls DriverEntry at PASSIVE_LEVEL; on
    // success the harness starts claiming the devices on the bus.
    NTSTATUS LoadDriver(PDRIVER_INITIALIZE entry,
                        const std::u16string& registry_path = kDefaultRegistryPath);
    // Removes the devices still present (orderly) and deletes the driver object.
    void UnloadDriver();
    PDRIVER_OBJECT DriverObject() const;
    const KSDEVICE_DESCRIPTOR* DeviceDescriptor() const;

    // ------------------------------------------------------------ devices
    // The platform's stop: dispatch Stop, Started FALSE.
    NTSTATUS Stop(DeviceHandle device);
    // Start again after a Stop; a failure removes the device.
    NTSTATUS Start(DeviceHandle device);
    // Orderly removal: Stop if started, then Remove. The device stays on the bus.
    // STATUS_INVALID_DEVICE_REQUEST, and nothing happens, while filters are open.
    NTSTATUS Remove(DeviceHandle device);
    // The device leaves the bus; the harness calls SurpriseRemoval and Remove
    // without Stop. Returns once the departure has been processed (Remove may
    // still wait for open filter handles).
    NTSTATUS SurpriseRemove(DeviceHandle device);
    // Calls SetPower with `to` and the current state, then records `to`.
    NTSTATUS SetPower(DeviceHandle device, DEVICE_POWER_STATE to);
    CapabilitiesResult QueryCapabilities(DeviceHandle device);

    std::vector<DeviceHandle> Devices() const;  // present ones, oldest first
    DeviceHandle DeviceOnPort(usb::PortId port) const;
    usb::PortId PortOf(DeviceHandle device) const;
    bool IsPresent(DeviceHandle device) const;
    PKSDEVICE KsDevice(DeviceHandle device) const;  // null once removed
    // Kernel streaming's side of a device, until it is removed.
    std::shared_ptr<DeviceNode> Node(DeviceHandle device) const;
    // Gone from the bus, waiting for its last filter handle before Remove.
    bool RemovalPending(DeviceHandle device) const;
    DeviceHandle HandleOf(const KSDEVICE* device) const;
    // STATUS_PENDING until the device's first Start returned.
    NTSTATUS LastStartStatus(DeviceHandle device) const;

    std::vector<PnpEvent> History() const;
    std::vector<std::string> History(DeviceHandle device) const;
    void ClearHistory();

    // Arrivals or removals are queued or being announced by the bus.
    bool PnpWorkPending() const;
    // Runs the clock until no PnP work is pending (not until the event queue
    // is empty: a started device may keep it busy for ever). False when the
    // limit passed first.
    bool Settle(VirtualTime limit = Seconds(600));

    // ------------------------------------------------------------ KS and BDA
    NTSTATUS RecordDeviceDescriptor(PDRIVER_OBJECT driver, const KSDEVICE_DESCRIPTOR* descriptor);
    NTSTATUS CreateFilterFactory(PKSDEVICE device, const KSFILTER_DESCRIPTOR* initial,
                                 const BDA_FILTER_TEMPLATE* bda_template,
                                 PKSFILTERFACTORY* factory);
    NTSTATUS UpdateFactoryCache(PKSFILTERFACTORY factory, const KSFILTER_DESCRIPTOR* descriptor);
    std::vector<FilterFactoryInfo> Factories(DeviceHandle device) const;
    // The next BdaCreateFilterFactoryEx fails with `status`.
    void FailNextFactoryCreation(NTSTATUS status);
    // Every object the driver may name, for the entry points' lookups.
    ObjectTable& objects() { return objects_; }

    // ------------------------------------------------------------ bus events
    void DeviceArrived(usb::PortId port, PDEVICE_OBJECT pdo) override;
    void DeviceLeft(usb::PortId port, PDEVICE_OBJECT pdo) override;

    struct DeviceRecord;  // private to host/ks (pnp_device_record.h)

  private:
    enum class WorkKind { Arrival, Departure, FinishRemoval };
    struct Work {
        WorkKind kind = WorkKind::Arrival;
        usb::PortId port = 0;
        PDEVICE_OBJECT pdo = nullptr;
        DeviceHandle device = kNoDevice;
    };
    using Lock = std::unique_lock<std::recursive_mutex>;

    DeviceRecord* FindLocked(DeviceHandle device) const;
    DeviceRecord* FindPresentByPdoLocked(PDEVICE_OBJECT pdo) const;
    void QueueWork(Work work);
    void ScheduleWorkLocked();
    void ProcessWork();
    void HandleArrival(usb::PortId port, PDEVICE_OBJECT pdo);
    void HandleDeparture(PDEVICE_OBJECT pdo);
    void FinishRemoval(DeviceHandle device);
    // Closes what clients left open on the device, reporting it.
    void ForceCloseHandles(DeviceRecord& record);

    // The device callbacks, each at PASSIVE_LEVEL and recorded in the history.
    NTSTATUS CallAdd(DeviceRecord& record);
    NTSTATUS CallStart(DeviceRecord& record);
    void CallStop(DeviceRecord& record);
    void CallRemove(DeviceRecord& record);
    void CallSurpriseRemoval(DeviceRecord& record);
    void EnterCallback();
    void LeaveCallback(const char* name, DeviceRecord* record, const std::string& text);

    NTSTATUS StartOrRemove(DeviceRecord& record);
    void RemoveAfterFailure(DeviceRecord& record);
    void Teardown(DeviceRecord& record);
    void RemoveAllDevices();

    mutable std::recursive_mutex mutex_;
    usb::UsbBus* bus_ = nullptr;
    PDRIVER_OBJECT driver_ = nullptr;
    std::u16string registry_path_;
    UNICODE_STRING registry_path_string_{};
    std::map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*> descriptors_;

    DeviceHandle next_handle_ = 1;
    std::map<DeviceHandle, std::unique_ptr<DeviceRecord>> devices_;
    std::vector<Work> unclaimed_;  // arrived while no driver was loaded
    std::deque<Work> work_;
    EventId work_event_ = 0;
    int callbacks_running_ = 0;
    bool processing_ = false;  // ProcessWork is draining the queue

    std::vector<PnpEvent> history_;
    ObjectTable objects_;
    bool fail_next_factory_ = false;
    NTSTATUS factory_failure_ = STATUS_SUCCESS;
};

}  // namespace host::ks
