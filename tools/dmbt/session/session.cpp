#include "tools/dmbt/session/session.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "host/io/file_system.h"
#include "host/kernel/debug_log.h"
#include "host/kernel/scheduler.h"
#include "host/kernel/text.h"
#include "host/registry/registry.h"
#include "host/verifier/verifier.h"
#include "receiver/content/default_plan.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/session/input_file.h"

// The driver image's entry point, found by name as the platform's loader does.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace dmbt {

namespace {

// Plug and play on a cold unit takes well under a second of virtual time; a
// unit that stops answering costs a second per request. This bounds a run
// that can never settle.
constexpr host::VirtualTime kSettleLimit = host::Seconds(120);

std::shared_ptr<const receiver::BroadcastPlan> LoadPlan(const std::string& path) {
    const std::string text = ReadInputFile("--plan", path, kPlanMaxBytes);
    try {
        // A multiplex's source file is named relative to the plan, wherever dmbt runs.
        std::string folder = std::filesystem::path(path).parent_path().string();
        return std::make_shared<const receiver::BroadcastPlan>(
            receiver::ParseBroadcastPlan(text, folder));
    } catch (const std::runtime_error& error) {
        throw UsageError("--plan: " + path + ": " + error.what());
    }
}

// The registry editor exports UTF-16LE with a byte-order mark; the parser
// takes UTF-8.
std::string RegFileText(std::string bytes) {
    if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0xFF ||
        static_cast<uint8_t>(bytes[1]) != 0xFE)
        return bytes;
    std::u16string wide((bytes.size() - 2) / 2, u'\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        wide[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 + 2 * i]) |
                                        static_cast<uint8_t>(bytes[3 + 2 * i]) << 8);
    }
    return host::Utf16ToUtf8(wide);
}

host::RegFileReport LoadRegistry(host::Registry& registry, const std::string& path) {
    const std::string text = RegFileText(ReadInputFile("--registry", path, host::kRegFileMaxBytes));
    try {
        return host::LoadRegTextReporting(registry, text, path);
    } catch (const std::runtime_error& error) {
        throw UsageError(std::string("--registry: ") + error.what());
    }
}

}  // namespace

Session::Session(const SessionOptions& options) : options_(options) {
    host_ = std::make_unique<host::Host>();
    host_->debug_log().SetEcho(options.debug);
    // The page service's values go in first, so that a .reg file given on
    // the command line replaces them.
    if (options.files_root.empty()) {
        scratch_drive_.Install(*host_);
    } else {
        host_->files().SetRoot(options.files_root);
        InstallPageServiceValues(*host_);
    }
    // Every problem with an input file is the user's to mend, and found before
    // the driver runs.
    if (!options.registry_file.empty()) {
        registry_report_ = LoadRegistry(host_->registry(), options.registry_file);
    }
    plan_ = receiver::DefaultBroadcastPlan();
    if (!options.plan_file.empty()) plan_ = LoadPlan(options.plan_file);

    NTSTATUS status = host_->pnp().LoadDriver(DriverEntry);
    if (!NT_SUCCESS(status)) {
        char text[64];
        std::snprintf(text, sizeof text, "DriverEntry failed with 0x%08X",
                      static_cast<unsigned>(status));
        throw std::runtime_error(text);
    }
    receiver::ReceiverOptions unit_options;
    unit_options.variant = options.variant;
    unit_options.plan = plan_;
    unit_options.key_presses = options.key_presses;
    units_.push_back({receiver::Receiver::Create(unit_options), 0});
}

Session::~Session() {
    if (!shut_down_) Shutdown();
}

size_t Session::AddReceiver(int variant) {
    receiver::ReceiverOptions unit_options;
    unit_options.variant = variant;
    unit_options.serial = units_.size() + 1;
    unit_options.plan = plan_;
    units_.push_back({receiver::Receiver::Create(unit_options), 0});
    return units_.size() - 1;
}

void Session::SelectReceiver(size_t index) {
    if (index >= units_.size()) throw std::out_of_range("no receiver " + std::to_string(index));
    selected_ = index;
}

void Session::Plug() {
    Unit& unit = units_[selected_];
    unit.port = host_->usb().Attach(unit.receiver->PowerOn(), options_.full_speed
                                                                  ? host::usb::BusSpeed::Full
                                                                  : host::usb::BusSpeed::High);
}

void Session::Settle() {
    // A bridge that took its firmware is off the bus while it boots; plug and
    // play has nothing to do until it presents itself again.
    host::Scheduler& clock = host_->scheduler();
    clock.RunUntil(
        [this] {
            if (host_->pnp().PnpWorkPending()) return false;
            for (const Unit& unit : units_) {
                if (unit.receiver->CurrentPersona() == receiver::Persona::Booting) return false;
                host::ks::DeviceHandle handle =
                    unit.port ? host_->pnp().DeviceOnPort(unit.port) : host::ks::kNoDevice;
                if (handle != host::ks::kNoDevice &&
                    host_->pnp().LastStartStatus(handle) == STATUS_PENDING)
                    return false;
            }
            return true;
        },
        clock.Now() + kSettleLimit, "dmbt: plug and play settling");
}

void Session::Run(host::VirtualTime duration) {
    host_->scheduler().AdvanceBy(duration);
}

host::ks::DeviceHandle Session::device() const {
    host::usb::PortId on = port();
    return on ? host_->pnp().DeviceOnPort(on) : host::ks::kNoDevice;
}

bool Session::WarmStarted() const {
    host::ks::DeviceHandle handle = device();
    if (handle == host::ks::kNoDevice) return false;
    NTSTATUS start = host_->pnp().LastStartStatus(handle);
    return NT_SUCCESS(start) && start != STATUS_PENDING && !host_->pnp().Factories(handle).empty();
}

std::vector<std::string> Session::Shutdown() {
    shut_down_ = true;
    host_->pnp().UnloadDriver();
    std::vector<std::string> problems = host_->verifier().FinalChecks();
    return problems;
}

}  // namespace dmbt
