// One physical receiver unit. It outlives the USB faces it presents: a cold
// bridge shows its boot loader, takes the firmware, drops off the bus and comes
// back as the firmware, all the same unit with the same chips.
//
// Tests and the tool hold the unit (a shared_ptr) to plug it, to break it on
// purpose and to look at what the driver did to the hardware; the bus holds the
// face that PowerOn returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/usb/usb_device_model.h"
#include "receiver/air/air_interface.h"
#include "receiver/air/broadcast_plan.h"
#include "receiver/bridge/boot_loader.h"
#include "receiver/bridge/message_peer.h"
#include "receiver/bridge/pid_filter.h"
#include "receiver/bridge/status_reports.h"
#include "receiver/bridge/stream_engine.h"
#include "receiver/chips/demodulator_model.h"
#include "receiver/chips/tuner_model.h"
#include "receiver/content/transport_source.h"
#include "receiver/usb/descriptor_set.h"
#include "receiver/usb/in_endpoint.h"

namespace receiver {

// The variant whose firmware is in ROM.
constexpr int kRomUnitVariant = 3;

struct ReceiverOptions {
    // 1 and 2: bridges that boot cold and take a firmware download (they differ
    // in their boot loader's product id); 3: a unit with its firmware in ROM.
    int variant = 1;
    // The unit's serial number; it also seeds the unit's factory calibration.
    uint64_t serial = 1;
    // The air the unit receives; null: the built-in plan (default_plan.h).
    std::shared_ptr<const BroadcastPlan> plan = nullptr;
    // Where each multiplex's transport stream comes from; null: the file its
    // `source` names, else the built-in stream (plan_sources.h). Create then
    // checks the plan's files first, throwing std::runtime_error as
    // CheckPlanSources does.
    SourceMaker sources = nullptr;
    // Remote-control keys pressed on the unit (status_reports.h); they are
    // pressed again after every power cycle.
    std::vector<KeyPress> key_presses = {};
};

struct UsbIdentity {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
};

// What the unit runs, as seen from the bus.
enum class Persona {
    Unplugged,   // off the bus
    BootLoader,  // cold: the bridge's ROM boot loader
    Booting,     // the boot loader accepted the start command; re-enumeration pending
    Firmware,    // warm: the downloaded firmware, or the ROM unit's own
};

struct CommandRecord {
    uint64_t time_ns = 0;
    uint8_t endpoint = 0;
    std::vector<uint8_t> bytes;
};

// Time the boot loader takes from the acknowledged start command until the
// firmware drops the boot loader's connection and presents itself.
constexpr uint64_t kFirmwareBootDelayNs = 100000000;  // 100 ms

class Receiver : public std::enable_shared_from_this<Receiver> {
  public:
    static std::shared_ptr<Receiver> Create(ReceiverOptions options = {});
    ~Receiver();
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    // Plugs the unit in, or power-cycles it: a cold bridge comes up in its boot
    // loader with its firmware gone, a ROM unit comes up warm. Returns the face
    // to attach to a bus port; an earlier face goes dead.
    std::unique_ptr<host::usb::DeviceModel> PowerOn();

    // Faults on demand. They stay armed across power cycles.
    // From now on nothing is answered and no report goes out; reads and
    // requests on endpoint 0 wait forever. The bus reads the device descriptor
    // at Attach; a fault armed right after it meets the driver's own requests.
    void StopAnswering();
    // The next `count` packets with this command code are lost (not carried
    // out, not answered).
    void FailCommand(uint8_t code, uint32_t count);
    // The boot loader refuses the chunk at this position of a download with 0xEE.
    void RefuseChunk(uint32_t index);
    // Power lost while suspended: a bridge falls back to its boot loader on the
    // same connection (cold descriptors from now on) and its chips lose their
    // settings. A ROM unit keeps running its firmware.
    void LoseFirmware();
    // The unit is pulled from the port.
    void SurpriseRemove();

    // A code report {0xAA, byte1, code} for the status endpoint.
    void InjectCodeReport(uint8_t byte1, uint32_t code);
    // A status report of any content, sent like a code report.
    void InjectStatusReport(std::vector<uint8_t> report);
    // A response waiting at the far end of the message channel, as it stands.
    void InjectMessageResponse(std::vector<uint8_t> response);

    // Views.
    const ReceiverOptions& options() const { return options_; }
    Persona CurrentPersona() const;
    UsbIdentity Identity() const;  // what the unit presents; zeros when unplugged
    bool FirmwareRunning() const;
    ChunkStats Chunks(int image) const;
    std::vector<uint8_t> ReceivedImage(int image) const;
    std::vector<CommandRecord> CommandLog() const;
    DemodulatorView Demodulator() const;
    // What reaches the demodulator now and what it makes of it.
    ReceptionView Reception() const;
    TunerView Tuner() const;
    PidFilterView ActivePidFilter() const;
    MessagePeerView MessageChannel() const;
    std::vector<StatusReportRecord> StatusReportsSent() const;
    // The transport stream: what the bridge takes in, filters, holds and sends
    // (stream_engine.h). Its counts are those of the moment asked.
    StreamView Stream() const;
    // Starts (afresh) or stops keeping every byte the stream endpoint delivers.
    void RecordStream(bool on);
    std::string Describe() const;

  private:
    friend class UsbFace;
    using Lock = std::unique_lock<std::mutex>;

    explicit Receiver(ReceiverOptions options);

    // Entry points of the face with the given generation; a face that is not
    // the current one gets nothing.
    void FaceAttach(uint64_t generation, host::usb::DevicePort* port);
    void FaceDetach(uint64_t generation);
    host::usb::ControlAnswer FaceGetDescriptor(uint64_t generation, uint8_t type, uint8_t index,
                                               std::vector<uint8_t>* out);
    // Answered when the face may go on to judge a request on endpoint 0 itself.
    host::usb::ControlAnswer FaceControl(uint64_t generation) const;
    bool FaceIsCurrent(uint64_t generation) const;
    // False when the face is stale.
    bool FaceSubmit(uint64_t generation, const host::usb::Transfer& transfer);
    void FaceCancel(uint64_t generation, uint64_t transfer_id);
    std::string FaceDescribe(uint64_t generation) const;

    // One of the unit's own timers. The bus calls into the unit with its lock
    // held, so the unit never calls the bus while it holds its own lock: arming
    // and disarming only note what to do, the port hears of it once the lock is
    // released, and a token tells a stale expiry from a live one.
    struct UnitTimer {
        uint64_t token = 0;
        bool armed = false;
        uint64_t event = 0;  // the port's id for it, once known
    };
    using TimerSlot = UnitTimer Receiver::*;
    using Expiry = void (Receiver::*)();
    void Arm(TimerSlot slot, uint64_t delay_ns, Expiry expire, const char* what);
    void Disarm(TimerSlot slot);
    void TimerScheduled(TimerSlot slot, uint64_t token, uint64_t event,
                        host::usb::DevicePort* port);
    void TimerExpired(TimerSlot slot, uint64_t token, Expiry expire);
    void BootFirmware();
    void ReportPeriod();
    void StreamWake();

    uint64_t Now();
    bool HasStatusEndpoint() const;
    bool ServesOut(uint8_t endpoint) const;
    // The stream endpoint's descriptor, when `endpoint` is one the unit streams
    // on now.
    std::optional<EndpointSpec> StreamEndpoint(uint8_t endpoint) const;
    const DescriptorSet* Presented() const;
    std::string DescribeLocked() const;
    host::usb::ControlAnswer ControlLocked(uint64_t generation) const;

    void HandleCommand(const std::vector<uint8_t>& packet);
    void SubmitStreamRead(const host::usb::Transfer& transfer, const EndpointSpec& endpoint);
    // Brings the stream up to now: what was produced since goes out, the
    // reads it completes are answered, the wake timer follows.
    void ServeStream();
    // Tells the stream what decodes and what the PID filter passes now. Serve
    // the stream first: what went before was made under the old state.
    void FollowDecoding();
    void QueueResponse(std::vector<uint8_t> packet);
    void ServeStatus();
    void Complete(uint64_t transfer_id, host::usb::TransferResult result);
    void Deliver(InEndpoint::Delivery delivery);
    void CancelTimers();
    void DropReads();
    void PowerChips();
    // Runs what was deferred to outside the lock: completions and bus events
    // may call back into the unit.
    void RunDeferred(Lock& lock);

    const ReceiverOptions options_;
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> deferred_;

    Persona persona_ = Persona::Unplugged;
    uint64_t generation_ = 0;
    host::usb::DevicePort* port_ = nullptr;
    host::usb::BusSpeed speed_ = host::usb::BusSpeed::High;  // of the port attached
    uint64_t last_now_ = 0;

    const DescriptorSet cold_descriptors_;
    DescriptorSet firmware_descriptors_;

    AirInterface air_;
    BootLoader boot_loader_;
    DemodulatorModel demodulator_;
    TunerModel tuner_;
    PidFilter pid_filter_;
    MessagePeer message_peer_;
    StatusReports reports_;

    InEndpoint responses_;
    InEndpoint status_;
    // Production is worked out from the clock, also when a view asks.
    mutable StreamEngine stream_;
    UnitTimer boot_timer_;
    UnitTimer report_timer_;
    UnitTimer stream_timer_;
    uint64_t stream_wake_ns_ = 0;  // while stream_timer_ is armed

    bool stopped_ = false;
    std::map<uint8_t, uint32_t> failing_commands_;

    std::vector<CommandRecord> command_log_;
    std::vector<StatusReportRecord> reports_sent_;
};

}  // namespace receiver
