// One simulated machine: the virtual clock, the kernel's services, the verifier,
// the USB bus and kernel streaming. The platform functions the driver calls are
// free functions, so they act on the host that is current: exactly one exists
// at a time (a test creates its own and destroys it at the end).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace host {

class Scheduler;
class Verifier;
class Pool;
class SyncObjects;
class IrpTracker;
class Registry;
class DebugLog;
class DeviceInterfaces;
class FileSystem;
class RuntimeLibrary;
namespace usb {
class UsbBus;
}
namespace ks {
class PnpHarness;
}

struct HostOptions {
    uint64_t seed = 1;
    // The host folder that stands for the machine's drive (FileSystem); empty:
    // no drive, every file open fails.
    std::string files_root;
    // Completions, timer DPCs and device reports run on a thread of their own
    // as another processor's would (Scheduler's concurrent mode); off, every
    // event runs on the thread that waits, in time order, reproducibly.
    bool concurrent = false;
};

class Host {
  public:
    explicit Host(HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The current host; aborts with a clear message when there is none.
    static Host& Current();
    static bool Exists();

    const HostOptions& options() const;
    Scheduler& scheduler();
    Verifier& verifier();
    Pool& pool();
    SyncObjects& sync();
    IrpTracker& irps();
    Registry& registry();
    DebugLog& debug_log();
    DeviceInterfaces& interfaces();
    FileSystem& files();
    RuntimeLibrary& runtime();
    usb::UsbBus& usb();
    ks::PnpHarness& pnp();

  private:
    struct Parts;
    void Build(HostOptions options);
    std::unique_ptr<Parts> parts_;
};

}  // namespace host
