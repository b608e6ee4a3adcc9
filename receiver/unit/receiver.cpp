// The unit's life: creation, power, the faces it presents as it boots, and the
// faults it can be given.
#include "receiver/unit/receiver.h"

#include <cstdio>
#include <stdexcept>

#include "receiver/content/default_plan.h"
#include "receiver/content/plan_sources.h"
#include "receiver/unit/usb_face.h"
#include "receiver/usb/rom_descriptors.h"

namespace receiver {

namespace {

// Only variant 2 has its own boot-loader product id; every other variant, 3 included, takes
// variant 1's.
uint16_t ColdProductId(int variant) {
    return variant == 2 ? kVariant2ColdProductId : kVariant1ColdProductId;
}

// "%08llX" pads to at least eight hex digits, so serial 1 gives "00000001". A full 64-bit serial
// needs 16, which with the NUL fills the 17 chars.
std::string SerialText(uint64_t serial) {
    char text[17];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(serial));
    return text;
}

}  // namespace

// The plan is validated before any unit exists, so a bad plan or variant throws and nothing is
// built.
std::shared_ptr<Receiver> Receiver::Create(ReceiverOptions options) {
    if (options.variant < 1 || options.variant > kRomUnitVariant) {
        throw std::invalid_argument("receiver variant must be 1, 2 or 3");
    }
    if (!options.plan) options.plan = DefaultBroadcastPlan();
    ValidateBroadcastPlan(*options.plan);
    if (!options.sources) {
        // The build made the built-in plan's files; reading them all for
        // every unit would cost more than it finds.
        if (!IsDefaultBroadcastPlan(options.plan.get())) CheckPlanSources(*options.plan);
        options.sources = PlanSources();
    }
    // The constructor is private and the unit must live in a shared_ptr: PowerOn and BootFirmware
    // call shared_from_this.
    return std::shared_ptr<Receiver>(new Receiver(options));
}

Receiver::Receiver(ReceiverOptions options)
    : options_(options),
      cold_descriptors_(BootLoaderDescriptors(ColdProductId(options.variant))),
      air_(options.plan),
      tuner_(options.serial),
      stream_(options.sources) {
    // The demodulator pulls its signal on demand from the air at whatever frequency the tuner
    // holds at that moment.
    demodulator_.SetRfSource([this] { return air_.Receive(tuner_.FrequencyHz()); });
    demodulator_.SetCounterStart(options.plan->counter_start);
    demodulator_.PowerOn();
    // The scripted key presses are kept here once; PowerOn stops the reports, and FaceAttach
    // starts them again.
    reports_.Script(options.key_presses);
}

Receiver::~Receiver() = default;

// Forgets everything queued for the host: pending responses, status reports and stream state.
void Receiver::DropReads() {
    responses_ = {};
    status_ = {};
    stream_.Reset();
}

// Sync comes last so the demodulator re-reads the air with the freshly powered tuner.
void Receiver::PowerChips() {
    demodulator_.PowerOn();
    tuner_.PowerOn();
    pid_filter_.PowerOn();
    message_peer_.PowerOn();
    demodulator_.Sync(Now());
}

// ---------------------------------------------------------------- power

std::unique_ptr<host::usb::DeviceModel> Receiver::PowerOn() {
    Lock lock(mutex_);
    CancelTimers();
    DropReads();
    port_ = nullptr;
    // Every Face* entry point compares this counter, so faces handed out before now go dead.
    ++generation_;
    boot_loader_.PowerOff();
    PowerChips();
    reports_.Stop();
    // The ROM unit presents its firmware descriptors, serial included, from the first enumeration;
    // a bridge starts with none and must download them.
    if (options_.variant == kRomUnitVariant) {
        firmware_descriptors_ = RomUnitDescriptors(SerialText(options_.serial));
        persona_ = Persona::Firmware;
    } else {
        firmware_descriptors_ = {};
        persona_ = Persona::BootLoader;
    }
    auto face = std::make_unique<UsbFace>(shared_from_this(), generation_);
    // Only deferred_ work is run here, after the lock is released, because it may call the bus.
    RunDeferred(lock);
    return face;
}

void Receiver::FaceAttach(uint64_t generation, host::usb::DevicePort* port) {
    Lock lock(mutex_);
    // A detached or superseded face must not touch the current connection.
    if (generation != generation_) return;
    port_ = port;
    speed_ = port->Speed();
    // Key reports run only while a face with a status endpoint is attached.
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
    // The boot timer may expire after a detach or power cycle has moved the persona on; then there
    // is nothing to boot.
    if (persona_ != Persona::Booting) return;
    host::usb::DevicePort* port = port_;
    CancelTimers();
    DropReads();
    port_ = nullptr;
    ++generation_;
    persona_ = Persona::Firmware;
    // The face is wrapped in a shared_ptr because std::function needs a copyable callable, and a
    // unique_ptr alone is not copyable.
    auto face = std::make_shared<std::unique_ptr<host::usb::DeviceModel>>(
        std::make_unique<UsbFace>(shared_from_this(), generation_));
    if (port != nullptr) {
        // The bus is told only when the deferred queue runs outside the lock; with no port
        // attached, the new face is simply discarded.
        deferred_.push_back([port, face] { port->Reenumerate(std::move(*face), 0); });
    }
}

void Receiver::LoseFirmware() {
    Lock lock(mutex_);
    if (persona_ == Persona::Unplugged) return;
    // The stream is brought up to now before the chips are reset, so what was produced under the
    // old settings still goes out.
    ServeStream();
    PowerChips();
    // A ROM unit keeps its firmware and descriptors; only its chips lose their settings.
    if (options_.variant != kRomUnitVariant) {
        CancelTimers();
        // The connection stays; reads the host left on it find nobody to answer.
        responses_.DropPackets();
        reports_.Stop();
        boot_loader_.PowerOff();
        firmware_descriptors_ = {};
        persona_ = Persona::BootLoader;
    }
    FollowDecoding();
    RunDeferred(lock);
}

void Receiver::SurpriseRemove() {
    Lock lock(mutex_);
    host::usb::DevicePort* port = port_;
    if (port != nullptr) deferred_.push_back([port] { port->Disconnect(); });
    RunDeferred(lock);
}

// ---------------------------------------------------------------- faults

void Receiver::StopAnswering() {
    Lock lock(mutex_);
    // Production up to this moment is delivered before stopped_ silences the unit.
    ServeStream();
    stopped_ = true;
    ServeStatus();
    FollowDecoding();
    RunDeferred(lock);
}

void Receiver::FailCommand(uint8_t code, uint32_t count) {
    Lock lock(mutex_);
    // Counts add up: FailCommand(0x10, 2) followed by FailCommand(0x10, 3) loses the next five
    // packets with code 0x10.
    failing_commands_[code] += count;
}

void Receiver::RefuseChunk(uint32_t index) {
    Lock lock(mutex_);
    boot_loader_.RefuseChunk(index);
}

void Receiver::InjectMessageResponse(std::vector<uint8_t> response) {
    Lock lock(mutex_);
    message_peer_.QueueResponse(std::move(response));
}

}  // namespace receiver
