/*
 * Adapts the host's device model interface to one Receiver, and passes the generation this face
 * was made with on every call into the unit. The unit compares that generation with its current
 * one, so a superseded face stalls, answers nothing or describes itself as gone. Attach and Detach
 * hand the port to the unit and keep a copy here. Submit completes a transfer itself, as not
 * responding, when the unit turns it away.
 */
#include "receiver/unit/usb_face.h"

#include "receiver/unit/receiver.h"

namespace receiver {

namespace {
constexpr uint8_t kConfigurationValue = 1;
constexpr uint8_t kAlternateSettings = 2;
}  // namespace

UsbFace::UsbFace(std::shared_ptr<Receiver> unit, uint64_t generation)
    : unit_(std::move(unit)), generation_(generation) {}

void UsbFace::Attach(host::usb::DevicePort* port) {
    port_ = port;
    unit_->FaceAttach(generation_, port);
}

void UsbFace::Detach() {
    unit_->FaceDetach(generation_);
    port_ = nullptr;
}

host::usb::ControlAnswer UsbFace::GetDescriptor(uint8_t type, uint8_t index, uint16_t /*language*/,
                                                std::vector<uint8_t>* out) {
    return unit_->FaceGetDescriptor(generation_, type, index, out);
}

// Once the unit answers at all, configuration values 0 and 1 are accepted and anything higher
// stalls.
host::usb::ControlAnswer UsbFace::SetConfiguration(uint8_t value) {
    const host::usb::ControlAnswer answer = unit_->FaceControl(generation_);
    if (answer != host::usb::ControlAnswer::Answered) return answer;
    return value <= kConfigurationValue ? host::usb::ControlAnswer::Answered
                                        : host::usb::ControlAnswer::Stalled;
}

// Only interface 0 with alternate setting 0 or 1 is accepted, the two settings BuildConfiguration
// declares.
bool UsbFace::SetInterface(uint8_t interface_number, uint8_t alternate_setting) {
    return unit_->FaceIsCurrent(generation_) && interface_number == 0 &&
           alternate_setting < kAlternateSettings;
}

// FaceSubmit returns false for a stale generation or when the unit has no port, and the face then
// answers through its own port copy so the host's transfer does not wait forever.
void UsbFace::Submit(const host::usb::Transfer& transfer) {
    if (unit_->FaceSubmit(generation_, transfer)) return;
    if (port_ != nullptr) {
        host::usb::TransferResult result;
        result.status = host::usb::TransferStatus::NotResponding;
        port_->Complete(transfer.id, std::move(result));
    }
}

void UsbFace::Cancel(uint64_t transfer_id) {
    unit_->FaceCancel(generation_, transfer_id);
}

std::string UsbFace::Describe() const {
    return unit_->FaceDescribe(generation_);
}

}  // namespace receiver
