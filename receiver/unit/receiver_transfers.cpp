// What the unit answers on the bus: requests on endpoint 0 and transfers on
// its data endpoints, by what it runs now.
#include "receiver/unit/receiver.h"
#include "receiver/usb/endpoints.h"

namespace receiver {

bool Receiver::HasStatusEndpoint() const {
    return persona_ == Persona::Firmware && options_.variant != kRomUnitVariant;
}

bool Receiver::ServesOut(uint8_t endpoint) const {
    if (endpoint == kCommandEndpoint) return persona_ != Persona::Unplugged;
    return HasStatusEndpoint() && (endpoint == kSpareOutEndpoint || endpoint == kSpareOutEndpoint2);
}

const DescriptorSet* Receiver::Presented() const {
    switch (persona_) {
        case Persona::BootLoader:
        case Persona::Booting:
            return &cold_descriptors_;
        case Persona::Firmware:
            return &firmware_descriptors_;
        case Persona::Unplugged:
            break;
    }
    return nullptr;
}

bool Receiver::FaceIsCurrent(uint64_t generation) const {
    Lock lock(mutex_);
    return generation == generation_ && persona_ != Persona::Unplugged;
}

// A face from before a power cycle stands for nothing on the wire: a stall
// keeps a stray caller from waiting on it. A hung unit's USB engine still
// NAKs, so the host's request waits.
host::usb::ControlAnswer Receiver::ControlLocked(uint64_t generation) const {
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
    if (generation != generation_ || port_ == nullptr) return false;
    const uint8_t endpoint = transfer.endpoint;
    if (!transfer.is_in()) {
        command_log_.push_back({Now(), endpoint, transfer.out_data});
        if (!ServesOut(endpoint)) {
            Complete(transfer.id, {host::usb::TransferStatus::NotResponding, {}, {}});
        } else {
            Complete(transfer.id, {});
            if (endpoint == kCommandEndpoint) HandleCommand(transfer.out_data);
        }
    } else if (endpoint == kResponseEndpoint && persona_ != Persona::Unplugged) {
        responses_.AddRead(transfer.id, transfer.in_length);
        if (!stopped_) {
            for (auto& delivery : responses_.Drain()) Deliver(std::move(delivery));
        }
    } else if (endpoint == kStatusEndpoint && HasStatusEndpoint()) {
        status_.AddRead(transfer.id, transfer.in_length);
        ServeStatus();
    } else if (const std::optional<EndpointSpec> stream = StreamEndpoint(endpoint)) {
        SubmitStreamRead(transfer, *stream);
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
    ServeStream();
    if (stream_.CancelRead(transfer_id)) ServeStream();
    if (status_.CancelRead(transfer_id)) ServeStatus();
    RunDeferred(lock);
}

}  // namespace receiver
