// One run of the tool: a simulated machine with the driver loaded, and one
// receiver plugged into its USB bus (or several: AddReceiver, SelectReceiver).
// Everything goes through the platform's entry points, as the TV stack or the
// vendor application would use them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/ks/pnp_harness.h"
#include "host/registry/reg_file.h"
#include "host/usb/usb_bus.h"
#include "receiver/air/broadcast_plan.h"
#include "receiver/bridge/status_reports.h"
#include "receiver/unit/receiver.h"
#include "tools/dmbt/session/scratch_drive.h"

namespace dmbt {

// A plan of 100,000 multiplexes with every field written out and indented
// takes some 70 MiB; past this a plan is refused before anything is parsed
// (its parsed form takes several times its size).
constexpr size_t kPlanMaxBytes = 128 * 1024 * 1024;

struct SessionOptions {
    int variant = 1;
    bool full_speed = false;
    std::string registry_file;  // a .reg export to load before the driver starts
    std::string plan_file;      // a broadcast plan (JSON) for the air; empty: the built-in one
    // The folder that is the machine's file system (page files); empty: a
    // scratch folder with the page service installed from media/.
    std::string files_root;
    // Remote-control keys pressed on the unit, counted from its firmware's start.
    std::vector<receiver::KeyPress> key_presses;
    bool debug = false;  // echo the driver's debugger output to stderr
};

class Session {
  public:
    // Throws UsageError, naming the option and the file, for an input file
    // that cannot be used (unreadable, not a regular file, too large,
    // malformed), before the driver is loaded; std::runtime_error when the
    // driver does not load.
    explicit Session(const SessionOptions& options);
    ~Session();

    // Another receiver of `variant` on the same air and bus speed, with the
    // next serial number; it is not plugged. Returns its index (the first
    // receiver's is 0).
    size_t AddReceiver(int variant);
    size_t receiver_count() const { return units_.size(); }
    // Plug, unit, port, device and WarmStarted speak of this receiver from now on.
    void SelectReceiver(size_t index);
    size_t selected_receiver() const { return selected_; }

    // Plugs the receiver into a new port of the bus.
    void Plug();
    // Runs the clock until plug and play has settled: every cold bridge has
    // taken its firmware and come back warm.
    void Settle();
    // Runs the clock on, e.g. to let status reports flow.
    void Run(host::VirtualTime duration);
    // Removes the device the way the platform does when the driver unloads,
    // then returns what the verifier found wrong over the whole run.
    std::vector<std::string> Shutdown();

    host::Host& machine() { return *host_; }
    receiver::Receiver& unit() { return *units_[selected_].receiver; }
    host::usb::PortId port() const { return units_[selected_].port; }
    // The device now on the port (the warm one after a re-enumeration), or 0.
    host::ks::DeviceHandle device() const;
    // The device on the port started and offers its filter factory.
    bool WarmStarted() const;
    const SessionOptions& options() const { return options_; }
    // What the .reg file did to the registry; nullopt without one.
    const std::optional<host::RegFileReport>& registry_report() const { return registry_report_; }
    // The air the receiver is on: the plan file's, or the built-in one.
    const receiver::BroadcastPlan& plan() const { return *plan_; }

  private:
    SessionOptions options_;
    ScratchDrive scratch_drive_;  // outlives the machine that uses it
    std::optional<host::RegFileReport> registry_report_;
    std::shared_ptr<const receiver::BroadcastPlan> plan_;
    std::unique_ptr<host::Host> host_;
    struct Unit {
        std::shared_ptr<receiver::Receiver> receiver;
        host::usb::PortId port = 0;
    };
    std::vector<Unit> units_;
    size_t selected_ = 0;
    bool shut_down_ = false;
};

}  // namespace dmbt
