// The USB bus driver: ports with simulated devices attached, each with its
// physical device object; URB dispatch; pipes; wire latency; cancel, abort and
// removal; fault injection; the transfer trace.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/kernel/scheduler.h"
#include "host/usb/bus_listener.h"
#include "host/usb/usb_device_model.h"
#include "host/usb/usb_trace.h"
#include "platform/usb.h"

namespace host::usb {

struct BusDevice;
struct Pipe;
struct Request;
struct ConfigurationObject;
struct InterfaceObject;

constexpr VirtualTime kDefaultHighSpeedLatency = Microseconds(125);
constexpr VirtualTime kDefaultFullSpeedLatency = Milliseconds(1);
constexpr VirtualTime kDefaultControlLatency = Microseconds(250);

class UsbBus {
  public:
    UsbBus();
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // ------------------------------------------------------------ ports
    // Plugs a device into a new port: creates its PDO (StackSize 1, instance
    // path "USB\VID_xxxx&PID_yyyy\<port>") and announces it to the listener.
    PortId Attach(std::unique_ptr<DeviceModel> device, BusSpeed speed = BusSpeed::High);
    // Surprise removal: the device leaves the bus. Its pending requests
    // complete with STATUS_DEVICE_NOT_CONNECTED and new ones fail at once;
    // then the listener is told, from a scheduler event.
    void Detach(PortId port);
    void SurpriseRemoveAt(PortId port, VirtualTime when);

    bool IsPresent(PortId port) const;
    // The PDO of the device now on the port, or null.
    PDEVICE_OBJECT Pdo(PortId port) const;
    // The port of any PDO the bus made that is not deleted yet, or 0.
    PortId PortOf(PDEVICE_OBJECT pdo) const;
    // The device model now on the port, or null.
    DeviceModel* Device(PortId port) const;
    std::vector<PortId> Ports() const;  // ports with a device present
    PDRIVER_OBJECT DriverObject();      // "\Driver\usbhub"

    // What the bus reports in IRP_MN_QUERY_CAPABILITIES for one of its PDOs.
    bool Capabilities(PDEVICE_OBJECT pdo, DEVICE_CAPABILITIES* capabilities) const;

    // ------------------------------------------------------------ PnP side
    // Devices present now are announced to a new listener at once.
    void SetListener(BusListener* listener);
    // The PnP side is done with a departed device: its PDO is deleted.
    void RemovalDone(PDEVICE_OBJECT pdo);
    // A departure or a re-enumeration is scheduled and not yet announced.
    bool PnpEventsPending() const;

    // ------------------------------------------------------------ faults
    // The n-th data transfer from now (1 = the next) completes with `status`
    // after the wire latency, without reaching the device.
    void FailNthTransfer(uint64_t n, USBD_STATUS status);
    void FailNthTransfer(uint64_t n, TransferStatus status);
    // The n-th data transfer from now is never answered; only a cancel, an
    // abort or the device's departure ends it.
    void StallNthTransfer(uint64_t n);
    // The n-th data transfer from now reaches the device, but of its IN answer
    // only the first `bytes` arrive: a short packet the device did not mean.
    void ShortenNthTransfer(uint64_t n, uint32_t bytes);
    // The next select-configuration request completes with STATUS_SUCCESS
    // while its URB carries `status`, and the device is not configured: a
    // caller must look at both.
    void FailNextSelectInUrb(USBD_STATUS status);
    void ClearFaults();
    // Data transfers submitted since the bus began: the ordinals the faults
    // above count in.
    uint64_t DataTransferCount() const;

    // ------------------------------------------------------------ latency
    void SetWireLatency(BusSpeed speed, VirtualTime latency);
    void SetControlLatency(VirtualTime latency);
    VirtualTime WireLatency(BusSpeed speed) const;
    VirtualTime ControlLatency() const;

    // ------------------------------------------------------------ trace
    std::vector<TraceEntry> Trace() const;
    size_t TraceSize() const;
    void ClearTrace();
    // Keeps only the newest `entries` (0: all), for long streaming runs whose
    // every 4 KiB read would otherwise stay in memory.
    void SetTraceCapacity(size_t entries);
    // The bulk, interrupt and isochronous transfers of one endpoint.
    std::vector<TraceEntry> DataTransfers(uint8_t endpoint, PortId port = kAnyPort) const;

    size_t PendingRequests(PortId port = kAnyPort) const;
    // One line per request still pending: "usb: bulk IN ep 0x81 of port 1
    // still pending since 1.002 s".
    std::vector<std::string> OutstandingReport() const;

    // ------------------------------------------------------------ internals
    // The bus driver's entry points and the device side's calls.
    NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);
    void OnCancel(PIRP irp);
    uint64_t ScheduleForDevice(uint64_t serial, uint64_t delay_ns, std::function<void()> fn,
                               std::string what);
    void CancelForDevice(uint64_t serial, uint64_t id);
    void OnDeviceComplete(uint64_t serial, uint64_t transfer_id, TransferResult result);
    void OnDeviceDisconnect(uint64_t serial);
    void OnDeviceReenumerate(uint64_t serial, std::unique_ptr<DeviceModel> next, uint64_t delay_ns);
    BusSpeed SpeedOf(uint64_t serial) const;

  private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    struct Fault {
        bool stall = false;
        USBD_STATUS status = USBD_STATUS_SUCCESS;
        int64_t answer_limit = -1;  // >= 0: the device answers, cut to this many bytes
    };

    void EnsureSetUpLocked();
    BusDevice* AttachLocked(PortId port, std::unique_ptr<DeviceModel> model, BusSpeed speed);
    BusDevice* FindBySerialLocked(uint64_t serial) const;
    void DepartLocked(BusDevice* device);
    void FinishDeparture(uint64_t serial, std::vector<Request> orphans);
    void Announce(PortId port, PDEVICE_OBJECT pdo);

    EventId ScheduleLocked(VirtualTime delay, std::function<void()> fn, std::string what);

    // Validation and submission (urb_dispatch.cpp).
    USBD_STATUS ValidateLocked(BusDevice* device, PURB urb, Request* request);
    USBD_STATUS ValidateSelectLocked(PURB urb);
    USBD_STATUS ValidateIsochLocked(PURB urb, Request* request);
    Pipe* LookupPipeLocked(BusDevice* device, USBD_PIPE_HANDLE handle, const Request& request);
    USBD_STATUS BindDataPipeLocked(BusDevice* device, USBD_PIPE_HANDLE handle, ULONG flags,
                                   ULONG length, Request* request);
    NTSTATUS CompleteAtOnce(Lock& lock, PIRP irp, Request& request, USBD_STATUS status);
    // Gives a pending request's IRP its cancel routine. A cancel that came
    // while the IRP had none found nothing to call: the request is then the
    // caller's to end, and comes back.
    std::vector<Request> ArmCancelLocked(PIRP irp);
    void StartDataTransferLocked(uint64_t id);
    void AbortPipeLocked(Request& abort, std::vector<Request>* orphans);

    // Completion (request_completion.cpp).
    // Removes the matching requests whose completion the caller wins: their
    // cancel routine is taken away (unless `owned`: the caller took it already).
    std::vector<Request> TakeRequestsLocked(const std::function<bool(const Request&)>& which,
                                            bool owned = false);
    void CancelEventLocked(EventId* event);
    void WithdrawLocked(Request& request);
    void CompletionEvent(uint64_t id);
    // USBD_STATUS_PENDING: the device left the request unanswered.
    USBD_STATUS ExecuteLocked(Request& request, std::vector<Request>* orphans);
    USBD_STATUS FinishDataLocked(Request& request);
    NTSTATUS FinishLocked(Request& request, USBD_STATUS status);
    void CompleteOrphans(std::vector<Request>& orphans, USBD_STATUS status);

    // Configuration (select_configuration.cpp).
    USBD_STATUS SelectConfigurationLocked(Request& request, std::vector<Request>* orphans);
    void RetirePipesLocked(BusDevice* device, std::vector<Request>* orphans);

    mutable std::recursive_mutex mutex_;
    PDRIVER_OBJECT driver_ = nullptr;
    bool verifier_source_ = false;
    BusListener* listener_ = nullptr;
    PortId next_port_ = 1;
    uint64_t next_serial_ = 1;
    uint64_t next_request_ = 1;

    std::vector<std::unique_ptr<BusDevice>> devices_;  // every device whose PDO exists
    std::map<PortId, BusDevice*> current_;             // the device present on each port
    std::map<PDEVICE_OBJECT, BusDevice*> by_pdo_;
    // Every pipe, configuration and interface object ever handed out, so that
    // a handle is never reused and a stale one is recognised without touching it.
    std::unordered_map<const void*, std::unique_ptr<Pipe>> pipes_;
    std::unordered_map<const void*, std::unique_ptr<ConfigurationObject>> configurations_;
    std::vector<std::unique_ptr<InterfaceObject>> interfaces_;

    std::map<uint64_t, Request> requests_;
    std::map<PIRP, uint64_t> by_irp_;
    std::set<EventId> events_;
    size_t pnp_events_ = 0;

    uint64_t data_transfers_ = 0;
    std::map<uint64_t, Fault> faults_;  // by data transfer ordinal
    USBD_STATUS select_urb_fault_ = USBD_STATUS_SUCCESS;

    VirtualTime high_speed_latency_ = kDefaultHighSpeedLatency;
    VirtualTime full_speed_latency_ = kDefaultFullSpeedLatency;
    VirtualTime control_latency_ = kDefaultControlLatency;

    std::deque<TraceEntry> trace_;
    size_t trace_capacity_ = 0;
};

}  // namespace host::usb
