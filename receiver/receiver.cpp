/*
 * Models a USB tuner unit: a boot loader, the front-end chip models, status reports, and the
 * UsbFace objects through which the host port reaches it. All state sits under mutex_. Calls to
 * the port are queued in deferred_ while the lock is held and are run by RunDeferred after
 * unlocking, so the port can call back into the unit without deadlock. A generation number, bumped
 * at power-on and at firmware boot, makes older faces stale. A download moves the persona from
 * BootLoader through Booting to Firmware, while variant 3 starts in Firmware; detaching makes it
 * Unplugged. Timers are armed with tokens so that stale expiries are ignored.
 */
#include "receiver/receiver.h"

#include <cstdio>
#include <stdexcept>

#include "receiver/default_plan.h"
#include "receiver/endpoints.h"
#include "receiver/firmware_commands.h"
#include "receiver/rom_descriptors.h"
#include "receiver/usb_face.h"

namespace receiver {

namespace {

// Variant 3 carries its firmware in ROM: it has no download and no status endpoint.
constexpr int kRomVariant = 3;

// Variant 2 has its own cold product id; every other variant gets the variant 1 id.
uint16_t ColdProductId(int variant) {
    return variant == 2 ? kVariant2ColdProductId : kVariant1ColdProductId;
}

std::string SerialText(uint64_t serial) {
    char text[17];
    // At least eight uppercase hex digits; the 17-byte buffer holds the 16 digits of any 64-bit
    // serial plus the terminator. Serial 0x1A2B gives "00001A2B".
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(serial));
    return text;
}

}  // namespace

// A missing plan is replaced by the default before validation, so the default plan is validated
// too. The result must live in a shared_ptr because the unit hands out shared_from_this and
// weak_from_this.
std::shared_ptr<Receiver> Receiver::Create(ReceiverOptions options) {
    if (options.variant < 1 || options.variant > kRomVariant) {
        throw std::invalid_argument("receiver variant must be 1, 2 or 3");
    }
    if (!options.plan) options.plan = DefaultBroadcastPlan();
    ValidateBroadcastPlan(*options.plan);
    return std::shared_ptr<Receiver>(new Receiver(options));
}

Receiver::Receiver(ReceiverOptions options)
    : options_(options),
      cold_descriptors_(BootLoaderDescriptors(ColdProductId(options.variant))),
      air_(options.plan),
      tuner_(options.serial) {
    // The lambda captures this and asks the air at the tuner's current frequency each time the
    // demodulator refreshes.
    demodulator_.SetRfSource([this] { return air_.Receive(tuner_.FrequencyHz()); });
    demodulator_.SetCounterStart(options.plan->counter_start);
    demodulator_.PowerOn();
}

Receiver::~Receiver() = default;

// ---------------------------------------------------------------- plumbing

void Receiver::RunDeferred(Lock& lock) {
    // The list is taken out under the lock and run after unlocking, so each action may re-enter
    // the unit and take the lock.
    std::vector<std::function<void()>> actions = std::move(deferred_);
    deferred_.clear();
    lock.unlock();
    for (auto& action : actions) action();
}

uint64_t Receiver::Now() {
    // Without a port, the last time seen is reused.
    if (port_ != nullptr) last_now_ = port_->NowNs();
    return last_now_;
}

void Receiver::Complete(uint64_t transfer_id, host::usb::TransferResult result) {
    host::usb::DevicePort* port = port_;
    if (port == nullptr) return;
    auto shared = std::make_shared<host::usb::TransferResult>(std::move(result));
    // The completion is only queued; the port sees it after the lock is released, in the order it
    // was queued.
    deferred_.push_back([port, transfer_id, shared] { port->Complete(transfer_id, *shared); });
}

void Receiver::Deliver(InEndpoint::Delivery delivery) {
    host::usb::TransferResult result;
    result.in_data = std::move(delivery.data);
    Complete(delivery.transfer_id, std::move(result));
}

void Receiver::CancelTimers() {
    Disarm(&Receiver::boot_timer_);
    Disarm(&Receiver::report_timer_);
}

// Disarming first leaves at most one pending timer per slot. The new token is captured, and the
// port's Schedule call runs after unlocking; its event id comes back through TimerScheduled. The
// weak pointer makes an expiry after the unit is gone do nothing.
void Receiver::Arm(TimerSlot slot, uint64_t delay_ns, Expiry expire, const char* what) {
    Disarm(slot);
    host::usb::DevicePort* port = port_;
    if (port == nullptr) return;
    UnitTimer& timer = this->*slot;
    timer.armed = true;
    const uint64_t token = ++timer.token;
    std::weak_ptr<Receiver> weak = weak_from_this();
    std::string name = what;
    deferred_.push_back([weak, port, slot, token, delay_ns, expire, name] {
        const uint64_t event = port->Schedule(
            delay_ns,
            [weak, slot, token, expire] {
                if (auto unit = weak.lock()) unit->TimerExpired(slot, token, expire);
            },
            name);
        if (auto unit = weak.lock()) unit->TimerScheduled(slot, token, event, port);
    });
}

void Receiver::Disarm(TimerSlot slot) {
    UnitTimer& timer = this->*slot;
    if (!timer.armed) return;
    timer.armed = false;
    // Bumping the token makes any pending expiry or late TimerScheduled from the old arming ignore
    // itself.
    ++timer.token;
    host::usb::DevicePort* port = port_;
    const uint64_t event = timer.event;
    timer.event = 0;
    // An event of 0 means the port's id has not arrived yet; TimerScheduled then cancels that
    // event when it comes.
    if (port != nullptr && event != 0) {
        deferred_.push_back([port, event] { port->CancelScheduled(event); });
    }
}

void Receiver::TimerScheduled(TimerSlot slot, uint64_t token, uint64_t event,
                              host::usb::DevicePort* port) {
    Lock lock(mutex_);
    UnitTimer& timer = this->*slot;
    if (timer.armed && timer.token == token) {
        timer.event = event;
        return;
    }
    // Disarmed on another thread before the port gave its id.
    lock.unlock();
    port->CancelScheduled(event);
}

void Receiver::TimerExpired(TimerSlot slot, uint64_t token, Expiry expire) {
    Lock lock(mutex_);
    UnitTimer& timer = this->*slot;
    // A stale expiry from a disarmed or re-armed timer is ignored.
    if (!timer.armed || timer.token != token) return;
    timer.armed = false;
    timer.event = 0;
    (this->*expire)();
    RunDeferred(lock);
}

// Pending reads are dropped without being completed.
void Receiver::DropReads() {
    responses_ = {};
    status_ = {};
    streams_.clear();
}

void Receiver::PowerChips() {
    demodulator_.PowerOn();
    tuner_.PowerOn();
    pid_filter_.PowerOn();
    message_peer_.PowerOn();
    // Syncs the demodulator to the current time after the reset.
    demodulator_.Sync(Now());
}

bool Receiver::HasStatusEndpoint() const {
    return persona_ == Persona::Firmware && options_.variant != kRomVariant;
}

bool Receiver::ServesOut(uint8_t endpoint) const {
    // The command endpoint answers in every persona except Unplugged; the spare OUT endpoints
    // exist only where the status endpoint does.
    if (endpoint == kCommandEndpoint) return persona_ != Persona::Unplugged;
    return HasStatusEndpoint() && (endpoint == kSpareOutEndpoint || endpoint == kSpareOutEndpoint2);
}

bool Receiver::IsStreamEndpoint(uint8_t endpoint) const {
    if (persona_ != Persona::Firmware) return false;
    // The ROM unit has one stream endpoint; the other variants have three.
    if (options_.variant == kRomVariant) return endpoint == kRomUnitStreamEndpoint;
    return endpoint == kStreamEndpointVariant1 || endpoint == kStreamEndpointVariant2 ||
           endpoint == kStreamEndpointIsochronous;
}

const DescriptorSet* Receiver::Presented() const {
    switch (persona_) {
        case Persona::BootLoader:
        case Persona::Booting:
            // While Booting, the cold descriptors stay presented until BootFirmware re-enumerates
            // the unit.
            return &cold_descriptors_;
        case Persona::Firmware:
            return &firmware_descriptors_;
        case Persona::Unplugged:
            break;
    }
    return nullptr;
}

// ---------------------------------------------------------------- power

std::unique_ptr<host::usb::DeviceModel> Receiver::PowerOn() {
    // PowerOn resets everything, and the new generation makes every earlier face stale. port_
    // stays null until the returned face attaches.
    Lock lock(mutex_);
    CancelTimers();
    DropReads();
    port_ = nullptr;
    ++generation_;
    boot_loader_.PowerOff();
    PowerChips();
    reports_.Stop();
    if (options_.variant == kRomVariant) {
        firmware_descriptors_ = RomUnitDescriptors(SerialText(options_.serial));
        persona_ = Persona::Firmware;
    } else {
        firmware_descriptors_ = {};
        persona_ = Persona::BootLoader;
    }
    auto face = std::make_unique<UsbFace>(shared_from_this(), generation_);
    RunDeferred(lock);
    return face;
}

void Receiver::FaceAttach(uint64_t generation, host::usb::DevicePort* port) {
    Lock lock(mutex_);
    // An attach from a stale face is ignored.
    if (generation != generation_) return;
    port_ = port;
    speed_ = port->Speed();
    // Status reports are timed from the moment of attach.
    if (HasStatusEndpoint()) reports_.Start(Now());
    RunDeferred(lock);
}

void Receiver::FaceDetach(uint64_t generation) {
    Lock lock(mutex_);
    if (generation != generation_) return;
    // A bus-powered unit off the bus has no power: whatever it ran is gone.
    CancelTimers();
    DropReads();
    reports_.Stop();
    port_ = nullptr;
    persona_ = Persona::Unplugged;
    RunDeferred(lock);
}

// The boot loader hands over to the firmware: the bridge drops off the bus and
// the firmware presents the downloaded descriptors.
void Receiver::BootFirmware() {
    // BootFirmware is reached from the boot timer, inside TimerExpired, so the lock is already
    // held. The port is saved before port_ is cleared so the re-enumeration can still reach it.
    if (persona_ != Persona::Booting) return;
    host::usb::DevicePort* port = port_;
    CancelTimers();
    DropReads();
    port_ = nullptr;
    ++generation_;
    persona_ = Persona::Firmware;
    // The face is wrapped in a shared_ptr because std::function needs a copyable lambda and a
    // unique_ptr cannot be copied.
    auto face = std::make_shared<std::unique_ptr<host::usb::DeviceModel>>(
        std::make_unique<UsbFace>(shared_from_this(), generation_));
    if (port != nullptr) {
        deferred_.push_back([port, face] { port->Reenumerate(std::move(*face), 0); });
    }
}

void Receiver::LoseFirmware() {
    Lock lock(mutex_);
    if (persona_ == Persona::Unplugged) return;
    // The chips are reset in every variant. The ROM unit keeps its Firmware persona and its
    // pending reads.
    PowerChips();
    if (options_.variant != kRomVariant) {
        CancelTimers();
        // The connection stays; reads the host left on it find nobody to answer.
        responses_.DropPackets();
        reports_.Stop();
        boot_loader_.PowerOff();
        firmware_descriptors_ = {};
        persona_ = Persona::BootLoader;
    }
    RunDeferred(lock);
}

void Receiver::SurpriseRemove() {
    Lock lock(mutex_);
    host::usb::DevicePort* port = port_;
    // Only the disconnection is requested here; the unit's state is left unchanged.
    if (port != nullptr) deferred_.push_back([port] { port->Disconnect(); });
    RunDeferred(lock);
}

// ---------------------------------------------------------------- faults

void Receiver::StopAnswering() {
    Lock lock(mutex_);
    stopped_ = true;
    // With stopped_ set, ServeStatus delivers nothing and disarms the report timer.
    ServeStatus();
    RunDeferred(lock);
}

void Receiver::FailCommand(uint8_t code, uint32_t count) {
    Lock lock(mutex_);
    // That many later commands with this first byte are dropped silently; repeated calls add up.
    failing_commands_[code] += count;
}

void Receiver::RefuseChunk(uint32_t index) {
    Lock lock(mutex_);
    boot_loader_.RefuseChunk(index);
}

// ---------------------------------------------------------------- transfers

bool Receiver::FaceIsCurrent(uint64_t generation) const {
    Lock lock(mutex_);
    return generation == generation_ && persona_ != Persona::Unplugged;
}

// A face from before a power cycle stands for nothing on the wire: a stall
// keeps a stray caller from waiting on it. A hung unit's USB engine still
// NAKs, so the host's request waits.
host::usb::ControlAnswer Receiver::ControlLocked(uint64_t generation) const {
    // A stale generation or an unplugged unit stalls; a stopped unit gives no answer.
    if (generation != generation_ || Presented() == nullptr)
        return host::usb::ControlAnswer::Stalled;
    return stopped_ ? host::usb::ControlAnswer::NoAnswer : host::usb::ControlAnswer::Answered;
}

host::usb::ControlAnswer Receiver::FaceControl(uint64_t generation) const {
    Lock lock(mutex_);
    return ControlLocked(generation);
}

host::usb::ControlAnswer Receiver::FaceGetDescriptor(uint64_t generation, uint8_t type,
                                                     uint8_t index, std::vector<uint8_t>* out) {
    Lock lock(mutex_);
    const host::usb::ControlAnswer answer = ControlLocked(generation);
    if (answer != host::usb::ControlAnswer::Answered) return answer;
    return AnswerGetDescriptor(*Presented(), speed_, type, index, out)
               ? host::usb::ControlAnswer::Answered
               : host::usb::ControlAnswer::Stalled;
}

bool Receiver::FaceSubmit(uint64_t generation, const host::usb::Transfer& transfer) {
    Lock lock(mutex_);
    // Returns false for a stale face or when no port is attached; the transfer is then not taken.
    if (generation != generation_ || port_ == nullptr) return false;
    const uint8_t endpoint = transfer.endpoint;
    if (!transfer.is_in()) {
        // Every OUT is logged, including those no endpoint serves.
        command_log_.push_back({Now(), endpoint, transfer.out_data});
        if (!ServesOut(endpoint)) {
            Complete(transfer.id, {host::usb::TransferStatus::NotResponding, {}, {}});
        } else {
            // The OUT completes before the command is handled, so a response that the command
            // queues is delivered after this completion.
            Complete(transfer.id, {});
            if (endpoint == kCommandEndpoint) HandleCommand(transfer.out_data);
        }
    } else if (endpoint == kResponseEndpoint && persona_ != Persona::Unplugged) {
        responses_.AddRead(transfer.id, transfer.in_length);
        // A stopped unit keeps the reads queued but answers none of them.
        if (!stopped_) {
            for (auto& delivery : responses_.Drain()) Deliver(std::move(delivery));
        }
    } else if (endpoint == kStatusEndpoint && HasStatusEndpoint()) {
        status_.AddRead(transfer.id, transfer.in_length);
        ServeStatus();
    } else if (IsStreamEndpoint(endpoint)) {
        // The stream carries nothing yet: its reads wait.
        streams_[endpoint].AddRead(transfer.id, transfer.in_length);
    } else {
        // No such endpoint in what the unit runs now: nothing handshakes the token.
        Complete(transfer.id, {host::usb::TransferStatus::NotResponding, {}, {}});
    }
    RunDeferred(lock);
    return true;
}

void Receiver::FaceCancel(uint64_t generation, uint64_t transfer_id) {
    Lock lock(mutex_);
    if (generation != generation_) return;
    responses_.CancelRead(transfer_id);
    // The id is cancelled on every queue because it is not known which one holds it. Status is
    // served again so the report timer can be disarmed if no read remains.
    for (auto& [endpoint, stream] : streams_) stream.CancelRead(transfer_id);
    if (status_.CancelRead(transfer_id)) ServeStatus();
    RunDeferred(lock);
}

void Receiver::HandleCommand(const std::vector<uint8_t>& packet) {
    // The fault counter is checked before the persona dispatch, so a dropped command is not
    // handled in any persona.
    if (stopped_ || packet.empty()) return;
    auto failing = failing_commands_.find(packet[0]);
    if (failing != failing_commands_.end() && failing->second > 0) {
        --failing->second;
        return;
    }
    switch (persona_) {
        case Persona::BootLoader: {
            BootLoader::Outcome outcome = boot_loader_.Handle(packet);
            if (outcome.response) QueueResponse(std::move(*outcome.response));
            if (outcome.boot) {
                firmware_descriptors_ = std::move(*outcome.boot);
                persona_ = Persona::Booting;
                // After kFirmwareBootDelayNs the boot timer calls BootFirmware.
                Arm(&Receiver::boot_timer_, kFirmwareBootDelayNs, &Receiver::BootFirmware,
                    "receiver: bridge boots the downloaded firmware");
            }
            break;
        }
        case Persona::Firmware: {
            FrontEndChips chips{demodulator_, tuner_, pid_filter_, message_peer_};
            auto response = RunFirmwareCommand(packet, chips, Now());
            // A tuner write changes what reaches the demodulator.
            demodulator_.Sync(Now());
            if (response) QueueResponse(std::move(*response));
            break;
        }
        case Persona::Booting:
        case Persona::Unplugged:
            break;
    }
}

void Receiver::QueueResponse(std::vector<uint8_t> packet) {
    responses_.Queue(std::move(packet));
    for (auto& delivery : responses_.Drain()) Deliver(std::move(delivery));
}

// ---------------------------------------------------------------- status reports

void Receiver::InjectCodeReport(uint8_t byte1, uint32_t code) {
    Lock lock(mutex_);
    if (HasStatusEndpoint() && !stopped_) {
        demodulator_.Sync(Now());
        // Reports due by now are brought up to date before the code report is queued.
        reports_.CatchUp(Now(), demodulator_.Figures());
        reports_.QueueCode(byte1, code);
        ServeStatus();
    }
    RunDeferred(lock);
}

// Hands due reports to waiting reads, and keeps the period timer armed only
// while a read waits: nobody polling means no events for the scheduler.
void Receiver::ServeStatus() {
    // With no port, nothing is served and the timer is left as it is.
    if (port_ == nullptr) return;
    const uint64_t now = Now();
    if (HasStatusEndpoint() && !stopped_) {
        demodulator_.Sync(now);
        reports_.CatchUp(now, demodulator_.Figures());
        while (status_.HasRead() && reports_.HasReport()) {
            std::vector<uint8_t> report = reports_.Take();
            reports_sent_.push_back({now, report});
            Deliver(status_.Answer(std::move(report)));
        }
    }
    const bool wanted = HasStatusEndpoint() && !stopped_ && status_.HasRead();
    // An armed timer is left alone, so repeated calls do not push its deadline back. The delay
    // runs until the next report falls due.
    if (wanted && !report_timer_.armed) {
        Arm(&Receiver::report_timer_, reports_.NextDue() - now, &Receiver::ReportPeriod,
            "receiver: signal report period");
    } else if (!wanted) {
        Disarm(&Receiver::report_timer_);
    }
}

void Receiver::ReportPeriod() {
    // The expiry has already disarmed the timer, so ServeStatus re-arms it only if a read still
    // waits.
    ServeStatus();
}

// ---------------------------------------------------------------- views

Persona Receiver::CurrentPersona() const {
    Lock lock(mutex_);
    return persona_;
}

UsbIdentity Receiver::Identity() const {
    Lock lock(mutex_);
    const DescriptorSet* set = Presented();
    if (set == nullptr) return {};
    return {VendorId(*set), ProductId(*set)};
}

bool Receiver::FirmwareRunning() const {
    Lock lock(mutex_);
    return persona_ == Persona::Firmware;
}

ChunkStats Receiver::Chunks(int image) const {
    Lock lock(mutex_);
    return boot_loader_.Stats(image);
}

std::vector<uint8_t> Receiver::ReceivedImage(int image) const {
    Lock lock(mutex_);
    return boot_loader_.Image(image);
}

std::vector<CommandRecord> Receiver::CommandLog() const {
    Lock lock(mutex_);
    return command_log_;
}

DemodulatorView Receiver::Demodulator() const {
    Lock lock(mutex_);
    return demodulator_.View();
}

ReceptionView Receiver::Reception() const {
    Lock lock(mutex_);
    // Uses the port's live time when a port is attached, otherwise the last time seen.
    return demodulator_.Reception(port_ != nullptr ? port_->NowNs() : last_now_);
}

TunerView Receiver::Tuner() const {
    Lock lock(mutex_);
    return tuner_.View();
}

PidFilterView Receiver::ActivePidFilter() const {
    Lock lock(mutex_);
    return pid_filter_.Active();
}

MessagePeerView Receiver::MessageChannel() const {
    Lock lock(mutex_);
    return message_peer_.View();
}

std::vector<StatusReportRecord> Receiver::StatusReportsSent() const {
    Lock lock(mutex_);
    return reports_sent_;
}

std::string Receiver::Describe() const {
    Lock lock(mutex_);
    return DescribeLocked();
}

std::string Receiver::FaceDescribe(uint64_t generation) const {
    Lock lock(mutex_);
    if (generation != generation_) return "receiver face (gone)";
    return DescribeLocked();
}

std::string Receiver::DescribeLocked() const {
    const DescriptorSet* set = Presented();
    // 16 bytes hold " (XXXX:XXXX)" and its terminator; the buffer stays empty when nothing is
    // presented.
    char identity[16] = "";
    if (set != nullptr)
        std::snprintf(identity, sizeof identity, " (%04X:%04X)", VendorId(*set), ProductId(*set));
    std::string text = "variant " + std::to_string(options_.variant) + identity + ", ";
    switch (persona_) {
        case Persona::Unplugged:
            return text + "unplugged";
        case Persona::BootLoader:
            return text + "boot loader";
        case Persona::Booting:
            return text + "boot loader, starting the firmware";
        case Persona::Firmware:
            return text + (options_.variant == kRomVariant ? "firmware in ROM" : "firmware");
    }
    return text;
}

}  // namespace receiver
