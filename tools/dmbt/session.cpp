#include "tools/dmbt/session.h"

#include <cstdio>
#include <stdexcept>

#include "host/kernel/debug_log.h"
#include "host/kernel/registry.h"
#include "host/kernel/scheduler.h"
#include "host/verifier/verifier.h"
#include "receiver/broadcast_plan.h"

// The driver image's entry point, found by name as the platform's loader does.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace dmbt {

namespace {

// Plug and play on a cold unit takes well under a second of virtual time; a
// unit that stops answering costs a second per request. This bounds a run
// that can never settle.
constexpr host::VirtualTime kSettleLimit = host::Seconds(120);

}  // namespace

Session::Session(const SessionOptions& options) : options_(options) {
    host_ = std::make_unique<host::Host>();
    host_->debug_log().SetEcho(options.debug);
    if (!options.registry_file.empty()) host_->registry().LoadRegFile(options.registry_file);

    NTSTATUS status = host_->pnp().LoadDriver(DriverEntry);
    if (!NT_SUCCESS(status)) {
        char text[64];
        std::snprintf(text, sizeof text, "DriverEntry failed with 0x%08X",
                      static_cast<unsigned>(status));
        throw std::runtime_error(text);
    }
    receiver::ReceiverOptions unit_options;
    unit_options.variant = options.variant;
    if (!options.plan_file.empty()) {
        unit_options.plan = std::make_shared<const receiver::BroadcastPlan>(
            receiver::LoadBroadcastPlanFile(options.plan_file));
    }
    receiver_ = receiver::Receiver::Create(unit_options);
}

Session::~Session() {
    if (!shut_down_) Shutdown();
}

void Session::Plug() {
    port_ =
        host_->usb().Attach(receiver_->PowerOn(), options_.full_speed ? host::usb::BusSpeed::Full
                                                                      : host::usb::BusSpeed::High);
}

void Session::Settle() {
    // A bridge that took its firmware is off the bus while it boots; plug and
    // play has nothing to do until it presents itself again.
    host::Scheduler& clock = host_->scheduler();
    clock.RunUntil(
        [this] {
            if (host_->pnp().PnpWorkPending()) return false;
            if (receiver_->CurrentPersona() == receiver::Persona::Booting) return false;
            host::ks::DeviceHandle handle = device();
            return handle == host::ks::kNoDevice ||
                   host_->pnp().LastStartStatus(handle) != STATUS_PENDING;
        },
        clock.Now() + kSettleLimit, "dmbt: plug and play settling");
}

void Session::Run(host::VirtualTime duration) {
    host_->scheduler().AdvanceBy(duration);
}

host::ks::DeviceHandle Session::device() const {
    return port_ ? host_->pnp().DeviceOnPort(port_) : host::ks::kNoDevice;
}

std::vector<std::string> Session::Shutdown() {
    shut_down_ = true;
    host_->pnp().UnloadDriver();
    std::vector<std::string> problems = host_->verifier().FinalChecks();
    return problems;
}

}  // namespace dmbt
