/*
 * Builds and tears down the one simulated machine and publishes it through a process-wide pointer
 * that every platform call reads with Host::Current(). The constructor refuses a second live host
 * and sets the pointer before building, so parts can reach each other through it. It then creates
 * the parts in dependency order and registers one verifier report per tracked resource. The
 * destructor releases them in the reverse order, stopping the scheduler's lane before the kernel
 * services go, and clears the pointer only at the end.
 */
#include "host/host.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/io/device_interfaces.h"
#include "host/io/file_system.h"
#include "host/io/irp_tracker.h"
#include "host/kernel/debug_log.h"
#include "host/kernel/pool.h"
#include "host/kernel/runtime_library.h"
#include "host/kernel/scheduler.h"
#include "host/kernel/sync_objects.h"
#include "host/kernel/thread_state.h"
#include "host/ks/pnp_harness.h"
#include "host/registry/registry.h"
#include "host/usb/usb_bus.h"
#include "host/verifier/verifier.h"

namespace host {

namespace {

// Read by every platform call, from any thread the host runs code on.
std::atomic<Host*> g_current{nullptr};

}  // namespace

// Each part is built only once the parts it uses exist, and may reach the
// others through Host::Current() while it is built and torn down.
struct Host::Parts {
    HostOptions options;
    // The state of the thread that created the host; the irql report reads it when the verifier
    // asks.
    ThreadState* main_thread = nullptr;
    std::unique_ptr<Scheduler> scheduler;
    std::unique_ptr<Verifier> verifier;
    std::unique_ptr<Pool> pool;
    std::unique_ptr<SyncObjects> sync;
    std::unique_ptr<IrpTracker> irps;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<DebugLog> debug_log;
    std::unique_ptr<DeviceInterfaces> interfaces;
    std::unique_ptr<FileSystem> files;
    std::unique_ptr<RuntimeLibrary> runtime;
    std::unique_ptr<usb::UsbBus> usb;
    std::unique_ptr<ks::PnpHarness> pnp;
};

Host::Host(HostOptions options) : parts_(std::make_unique<Parts>()) {
    // Only one host may live at a time because platform functions find it through g_current; a
    // second one aborts rather than throws.
    if (g_current.load() != nullptr) {
        std::fprintf(stderr,
                     "host: a second Host was created while another is alive; only one "
                     "simulated machine may exist at a time\n");
        std::abort();
    }
    // Published before Build so each part's constructor can already call Host::Current().
    g_current = this;
    // A fresh thread-state generation, so threads, the main one captured in Build included, start
    // at PASSIVE_LEVEL whatever code ran before.
    BeginThreadStateGeneration();
    try {
        Build(options);
    } catch (...) {
        // The parts built so far are destroyed while g_current still names this host, so their
        // destructors may still reach it; only then is the pointer cleared and the exception
        // passed on.
        parts_.reset();
        g_current = nullptr;
        throw;
    }
}

void Host::Build(HostOptions options) {
    Parts& p = *parts_;
    p.options = options;
    p.main_thread = &CurrentThreadState();
    // Every later part that waits or schedules is built after this, so the scheduler comes first.
    p.scheduler = std::make_unique<Scheduler>(options.concurrent ? SchedulerMode::Concurrent
                                                                 : SchedulerMode::Deterministic);
    p.verifier = std::make_unique<Verifier>();
    p.pool = std::make_unique<Pool>(*p.verifier);
    p.sync = std::make_unique<SyncObjects>(*p.scheduler, *p.verifier, *p.pool);
    p.irps = std::make_unique<IrpTracker>(*p.verifier, *p.pool);
    p.registry = std::make_unique<Registry>(*p.verifier);
    p.debug_log = std::make_unique<DebugLog>();
    p.interfaces = std::make_unique<DeviceInterfaces>(*p.verifier);
    p.files = std::make_unique<FileSystem>(options.files_root);
    p.runtime = std::make_unique<RuntimeLibrary>();
    p.usb = std::make_unique<usb::UsbBus>();
    p.pnp = std::make_unique<ks::PnpHarness>();

    // Each outstanding source is a named callback that returns report lines for the verifier, an
    // empty list meaning nothing is left; with critical_regions at 2 this one yields "entered 2
    // more critical region(s) than it left".
    ThreadState* main_thread = p.main_thread;
    p.verifier->AddOutstandingSource("irql", [main_thread] {
        std::vector<std::string> lines;
        if (main_thread->irql != PASSIVE_LEVEL) {
            lines.push_back("irql: the main thread ends at IRQL " +
                            std::to_string(main_thread->irql) + ", not PASSIVE_LEVEL");
        }
        if (main_thread->critical_regions != 0) {
            lines.push_back("critical region: the main thread entered " +
                            std::to_string(main_thread->critical_regions) +
                            " more critical region(s) than it left");
        }
        return lines;
    });
    // These sources capture raw pointers, so they are only valid while those parts live.
    Pool* pool = p.pool.get();
    p.verifier->AddOutstandingSource("pool", [pool] { return pool->OutstandingReport(); });
    IrpTracker* irps = p.irps.get();
    p.verifier->AddOutstandingSource("irps", [irps] { return irps->OutstandingReport(); });
    SyncObjects* sync = p.sync.get();
    p.verifier->AddOutstandingSource("sync", [sync] { return sync->OutstandingReport(); });
    Registry* registry = p.registry.get();
    p.verifier->AddOutstandingSource("registry",
                                     [registry] { return registry->OutstandingReport(); });
    FileSystem* files = p.files.get();
    p.verifier->AddOutstandingSource("files", [files] { return files->OutstandingReport(); });
}

Host::~Host() {
    Parts& p = *parts_;
    // Kernel streaming and the USB bus go first, while the services they use still exist.
    p.pnp.reset();
    p.usb.reset();
    // Nothing is left to complete: what is still queued never runs.
    p.scheduler->StopLane();
    // The rest go in reverse build order, the verifier after the parts it reports on and the
    // scheduler last.
    p.runtime.reset();
    p.files.reset();
    p.interfaces.reset();
    p.debug_log.reset();
    p.registry.reset();
    p.irps.reset();
    p.sync.reset();
    p.pool.reset();
    p.verifier.reset();
    p.scheduler.reset();
    // Cleared only after every part is gone, so teardown code can still call Host::Current().
    g_current = nullptr;
    // The next host's threads start at PASSIVE_LEVEL whatever this one left.
    BeginThreadStateGeneration();
}

// Aborts with a message instead of returning null; Exists() is the check that never aborts.
Host& Host::Current() {
    Host* current = g_current.load();
    if (current == nullptr) {
        std::fprintf(stderr,
                     "host: a platform function was called with no Host alive; create a "
                     "host::Host first\n");
        std::abort();
    }
    return *g_current;
}

bool Host::Exists() {
    return g_current != nullptr;
}

// Each accessor dereferences its part without a check, so they hold only between construction and
// destruction.
const HostOptions& Host::options() const {
    return parts_->options;
}
Scheduler& Host::scheduler() {
    return *parts_->scheduler;
}
Verifier& Host::verifier() {
    return *parts_->verifier;
}
Pool& Host::pool() {
    return *parts_->pool;
}
SyncObjects& Host::sync() {
    return *parts_->sync;
}
IrpTracker& Host::irps() {
    return *parts_->irps;
}
Registry& Host::registry() {
    return *parts_->registry;
}
DebugLog& Host::debug_log() {
    return *parts_->debug_log;
}
DeviceInterfaces& Host::interfaces() {
    return *parts_->interfaces;
}
usb::UsbBus& Host::usb() {
    return *parts_->usb;
}
FileSystem& Host::files() {
    return *parts_->files;
}
RuntimeLibrary& Host::runtime() {
    return *parts_->runtime;
}
ks::PnpHarness& Host::pnp() {
    return *parts_->pnp;
}

}  // namespace host
