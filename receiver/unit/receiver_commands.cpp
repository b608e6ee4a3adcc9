// Command packets on the command endpoint, carried out by whichever of the
// boot loader and the firmware runs, and their responses.
#include "receiver/bridge/firmware_commands.h"
#include "receiver/unit/receiver.h"

namespace receiver {

void Receiver::HandleCommand(const std::vector<uint8_t>& packet) {
    // A stopped unit and an empty packet get no answer at all and leave the failure counters as
    // they are.
    if (stopped_ || packet.empty()) return;
    // A failure is used up before the persona is looked at, so a packet that arrives while Booting
    // or Unplugged still consumes one.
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
                // Commands are dropped until boot_timer_ expires and BootFirmware runs.
                persona_ = Persona::Booting;
                Arm(&Receiver::boot_timer_, kFirmwareBootDelayNs, &Receiver::BootFirmware,
                    "receiver: bridge boots the downloaded firmware");
            }
            break;
        }
        case Persona::Firmware: {
            // The stream is served up to now before the command runs, since a tuner or filter
            // write changes what comes after.
            ServeStream();
            FrontEndChips chips{demodulator_, tuner_, pid_filter_, message_peer_};
            auto response = RunFirmwareCommand(packet, chips, Now());
            // A tuner write changes what reaches the demodulator.
            demodulator_.Sync(Now());
            FollowDecoding();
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
    // The response is handed straight to any read already waiting; otherwise it stays queued for
    // the next read.
    for (auto& delivery : responses_.Drain()) Deliver(std::move(delivery));
}

}  // namespace receiver
