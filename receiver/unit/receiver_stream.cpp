// The unit's side of the transport stream: which endpoint carries it, what
// feeds it, and the timer that wakes the unit when a read can complete.
#include <algorithm>

#include "receiver/unit/receiver.h"
#include "receiver/usb/endpoints.h"

namespace receiver {

namespace {
constexpr uint8_t kBulkType = 2;
constexpr uint8_t kIsochronousType = 1;
constexpr uint8_t kTransferTypeMask = 0x03;
}  // namespace

// The firmware streams on its bulk endpoints at high speed and on its
// isochronous one at full speed; the ROM unit on its bulk endpoint at either.
// Only an endpoint the presented configuration holds at this speed counts.
std::optional<EndpointSpec> Receiver::StreamEndpoint(uint8_t endpoint) const {
    if (persona_ != Persona::Firmware) return std::nullopt;
    const bool high = speed_ == host::usb::BusSpeed::High;
    uint8_t type = kBulkType;
    if (options_.variant == kRomUnitVariant) {
        if (endpoint != kRomUnitStreamEndpoint) return std::nullopt;
    } else if (high) {
        if (endpoint != kStreamEndpointVariant1 && endpoint != kStreamEndpointVariant2)
            return std::nullopt;
    } else {
        if (endpoint != kStreamEndpointIsochronous) return std::nullopt;
        type = kIsochronousType;
    }
    std::optional<EndpointSpec> found = FindEndpoint(*Presented(), speed_, endpoint);
    if (!found || (found->attributes & kTransferTypeMask) != type || found->max_packet == 0)
        return std::nullopt;
    return found;
}

void Receiver::SubmitStreamRead(const host::usb::Transfer& transfer, const EndpointSpec& endpoint) {
    StreamRead read;
    read.transfer_id = transfer.id;
    read.endpoint = transfer.endpoint;
    read.length = transfer.in_length;
    read.max_packet = endpoint.max_packet;
    read.isochronous = (endpoint.attributes & kTransferTypeMask) == kIsochronousType;
    read.packets = transfer.iso_packets;
    // A frame's packet also has to fit the slot the host gave it.
    if (read.isochronous && transfer.iso_packet_size != 0)
        read.max_packet = std::min<uint32_t>(read.max_packet, transfer.iso_packet_size);
    ServeStream();
    stream_.AddRead(Now(), read);
    ServeStream();
}

void Receiver::FollowDecoding() {
    const Multiplex* mux = nullptr;
    uint64_t from = 0;
    if (persona_ == Persona::Firmware && !stopped_ && port_ != nullptr) {
        mux = demodulator_.DecodableMultiplex();
        from = demodulator_.DecodingFrom();
    }
    stream_.SetFilter(pid_filter_.Active());
    stream_.SetDecoding(Now(), mux, from);
    ServeStream();
}

void Receiver::ServeStream() {
    if (port_ == nullptr) return;
    std::optional<uint64_t> wake;
    if (!stopped_) {
        const uint64_t now = Now();
        stream_.Advance(now);
        for (StreamEngine::Completion& completion : stream_.TakeCompletions())
            Complete(completion.transfer_id, std::move(completion.result));
        wake = stream_.NextWake();
    }
    if (!wake) {
        Disarm(&Receiver::stream_timer_);
    } else if (!stream_timer_.armed || stream_wake_ns_ != *wake) {
        stream_wake_ns_ = *wake;
        Arm(&Receiver::stream_timer_, *wake - Now(), &Receiver::StreamWake,
            "receiver: stream read due");
    }
}

void Receiver::StreamWake() {
    ServeStream();
}

void Receiver::RecordStream(bool on) {
    Lock lock(mutex_);
    stream_.SetRecording(on);
}

StreamView Receiver::Stream() const {
    Lock lock(mutex_);
    const uint64_t now = port_ != nullptr ? port_->NowNs() : last_now_;
    // What completes here is answered when the unit next serves the stream,
    // at once: its wake is due by now.
    if (!stopped_ && port_ != nullptr) stream_.Advance(now);
    return stream_.View(now);
}

}  // namespace receiver
