// What the I/O manager knows about every IRP: where it was allocated, whether
// it is inside a driver (passed down and not completed back to its
// originator), and who finishes it. It also keeps the driver and device
// objects of io_manager.h.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/kernel/call_site.h"
#include "platform/kernel.h"

namespace host {

class Verifier;
class Pool;

class IrpTracker {
  public:
    IrpTracker(Verifier& verifier, Pool& pool);
    ~IrpTracker();
    IrpTracker(const IrpTracker&) = delete;
    IrpTracker& operator=(const IrpTracker&) = delete;

    // True for an IRP that IoAllocateIrp or IoBuildDeviceIoControlRequest made
    // and that is not freed yet.
    bool IsLiveIrp(const void* irp) const;
    // True also for an IRP the driver built in its own memory (IoInitializeIrp).
    bool IsKnownIrp(const void* irp) const;
    // True while the IRP is inside a driver: passed down and not yet
    // completed back to its originator.
    bool IsInFlight(const IRP* irp) const;
    size_t LiveIrps() const;

    // One line per IRP not freed: address, stack size, allocation site and
    // whether it is still inside a driver.
    std::vector<std::string> OutstandingReport() const;

    // The I/O manager's bookkeeping, called by the platform entry points.
    enum class Origin { Allocated, Threaded };
    void OnAllocated(PIRP irp, Origin origin, const CallSite& site);
    void OnFreed(PIRP irp);
    void OnInitialized(PIRP irp);  // IoInitializeIrp: a request being re-used
    void OnCalled(PIRP irp);
    // The completion walk starts: the IRP travels back up (a completion
    // routine may send it down again before the walk is over).
    void OnCompleting(PIRP irp);
    // True for an IRP the host freed (and has not handed out again).
    bool WasFreed(const void* irp) const;
    bool IsThreaded(const IRP* irp) const;
    // A completion routine kept the IRP with STATUS_MORE_PROCESSING_REQUIRED
    // after every location was completed: a threaded request then waits for
    // its owner to complete it once more (the platform's cancel-then-wait).
    void OnTakenBack(PIRP irp);
    bool IsTakenBack(const IRP* irp) const;
    // An IRP the host builds in its own memory for a request it originates
    // (host_irp.h): its address may be one a freed IRP had.
    void OnHostIrp(PIRP irp);
    void OnHostIrpGone(PIRP irp);
    std::string DescribeSite(const IRP* irp) const;

    // Driver and device objects (io_manager.h).
    struct DeviceRecord {
        std::unique_ptr<uint8_t[]> memory;  // DEVICE_OBJECT + extension
        std::string instance_path;
        PDEVICE_OBJECT attached_to = nullptr;  // the device below, once attached
    };
    struct DriverRecord {
        std::unique_ptr<DRIVER_OBJECT> object;
        std::unique_ptr<DRIVER_EXTENSION> extension;
        std::u16string name;
    };
    std::mutex& objects_mutex() { return objects_mutex_; }
    std::map<uintptr_t, DriverRecord>& drivers() { return drivers_; }
    std::map<uintptr_t, DeviceRecord>& devices() { return devices_; }

  private:
    struct IrpState {
        Origin origin = Origin::Allocated;
        bool host_allocated = false;  // from IoAllocateIrp/IoBuild..., freed by IoFreeIrp
        bool in_flight = false;
        bool taken_back = false;
        CallSite site;
    };
    void OnPoolFree(void* begin, size_t size);

    Verifier& verifier_;
    Pool& pool_;
    mutable std::mutex mutex_;
    std::map<uintptr_t, IrpState> irps_;
    std::map<uintptr_t, uint64_t> freed_;  // address -> order of the free
    std::deque<std::pair<uintptr_t, uint64_t>> freed_order_;
    uint64_t frees_ = 0;

    std::mutex objects_mutex_;
    std::map<uintptr_t, DriverRecord> drivers_;
    std::map<uintptr_t, DeviceRecord> devices_;
};

}  // namespace host
