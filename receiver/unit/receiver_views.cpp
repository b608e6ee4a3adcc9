// What tests and the tool see of the unit.
#include <cstdio>

#include "receiver/unit/receiver.h"

namespace receiver {

Persona Receiver::CurrentPersona() const {
    Lock lock(mutex_);
    return persona_;
}

// Unplugged gives an empty identity. Otherwise the ids come from the device descriptor of
// whichever set the current persona presents, cold or firmware.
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

// The image index is passed as it stands to the boot loader's records.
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

// Reads the port clock directly because this method is const and Now() writes last_now_. Without a
// port it falls back to the last time seen.
ReceptionView Receiver::Reception() const {
    Lock lock(mutex_);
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

// A face from an older generation reports itself gone instead of describing the unit's current
// state.
std::string Receiver::FaceDescribe(uint64_t generation) const {
    Lock lock(mutex_);
    if (generation != generation_) return "receiver face (gone)";
    return DescribeLocked();
}

// The caller must hold mutex_. The identity part reads " (VVVV:PPPP)", 12 characters plus the
// terminator, which fits the 16-byte buffer. It stays empty when no set is presented.
std::string Receiver::DescribeLocked() const {
    const DescriptorSet* set = Presented();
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
            return text + (options_.variant == kRomUnitVariant ? "firmware in ROM" : "firmware");
    }
    // Reached only for a persona value outside the enumerators handled above.
    return text;
}

}  // namespace receiver
