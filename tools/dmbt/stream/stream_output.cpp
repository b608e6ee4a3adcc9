/*
 * Sends a transport stream to a file, a pipe, a UDP peer or several of these at once.
 * StreamOutput::Write counts the bytes and passes them to the subclass's Put until the output is
 * closed or has failed. Close calls Flush once, and Fail keeps the first error. UdpOutput sends
 * datagrams made of whole packets only once their sync bytes line up. TeeOutput writes to each of
 * its outputs in turn and takes on the first error any of them reports.
 */
#include "tools/dmbt/stream/stream_output.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "receiver/ts/transport_packet.h"
#include "tools/dmbt/report/exit_status.h"

namespace dmbt {

namespace {

constexpr size_t kPacket = receiver::kTsPacketSize;
constexpr uint8_t kSync = receiver::kTsSyncByte;
// Packets in a row that put a sink's packet boundary in step.
constexpr size_t kStepPackets = 3;

}  // namespace

// After a failure or Close, data is dropped without being counted, so bytes_ holds only what
// reached Put.
void StreamOutput::Write(const uint8_t* data, size_t length) {
    if (closed_ || !error_.empty() || length == 0) return;
    bytes_ += length;
    Put(data, length);
}

// Flush is skipped after a failure; a second Close does nothing.
void StreamOutput::Close() {
    if (closed_) return;
    if (error_.empty()) Flush();
    closed_ = true;
}

// Only the earliest error is kept; later ones are ignored.
void StreamOutput::Fail(const std::string& error) {
    if (error_.empty()) error_ = error;
}

void FileOutput::Put(const uint8_t* data, size_t length) {
    if (!file_.Write(data, length)) Fail(file_.error());
}

void FileOutput::Flush() {
    if (!file_.Close()) Fail(file_.error());
}

// SIGPIPE is ignored for the whole process, so a reader that closes the pipe makes the write fail
// instead of killing the process.
PipeOutput::PipeOutput(std::ostream& out) : out_(out) {
    std::signal(SIGPIPE, SIG_IGN);
}

void PipeOutput::Put(const uint8_t* data, size_t length) {
    out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
    // Flushing after each write lets a player get the bytes at once and lets a closed pipe show at
    // this write.
    out_.flush();
    if (!out_) Fail("standard output is closed");
}

void ParseUdpTarget(const std::string& target, std::string& host, std::string& port) {
    // The last colon splits, so "[::1]:1234" gives the host "::1" and the port "1234"; ":80" and
    // "host:" are rejected.
    const size_t colon = target.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == target.size()) {
        throw UsageError("--udp: \"" + target + "\" is not HOST:PORT");
    }
    host = target.substr(0, colon);
    port = target.substr(colon + 1);
    // [::1]:1234
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    // The digit check rejects "12a"; a value of 0, or one over 65535 such as "70000", is rejected.
    const unsigned long number = std::strtoul(port.c_str(), nullptr, 10);
    if (port.find_first_not_of("0123456789") != std::string::npos || number == 0 ||
        number > 65535) {
        throw UsageError("--udp: \"" + port + "\" is not a port (1 to 65535)");
    }
}

UdpOutput::UdpOutput(const std::string& target) : target_(target) {
    std::string host, port;
    ParseUdpTarget(target, host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        throw UsageError("--udp: " + target + ": " + gai_strerror(status));
    }
    std::string failure = "no address";
    // Tries each address until a socket connects, and keeps the last error text. Connecting the
    // UDP socket fixes the peer for send.
    for (addrinfo* at = found; at != nullptr && socket_ < 0; at = at->ai_next) {
        socket_ = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (socket_ < 0) {
            failure = std::strerror(errno);
            continue;
        }
        if (::connect(socket_, at->ai_addr, at->ai_addrlen) != 0) {
            failure = std::strerror(errno);
            ::close(socket_);
            socket_ = -1;
        }
    }
    freeaddrinfo(found);
    if (socket_ < 0) throw std::runtime_error("--udp: " + target + ": " + failure);
}

UdpOutput::~UdpOutput() {
    if (socket_ >= 0) ::close(socket_);
}

std::string UdpOutput::Describe() const {
    return "UDP to " + target_;
}

// Bytes wait in pending_ until they can be sent. Until the stream is in step, the search moves on
// one byte at a time, and each skipped byte is counted as left out. Once in step, a datagram is
// sent only if every packet in it starts with the sync byte.
void UdpOutput::Put(const uint8_t* data, size_t length) {
    pending_.insert(pending_.end(), data, data + length);
    size_t pos = 0;
    while (error().empty()) {
        if (!in_step_) {
            // Needs three packets, 564 bytes, before it can judge a position.
            if (pending_.size() - pos < kStepPackets * kPacket) break;
            bool found = true;
            for (size_t i = 0; i < kStepPackets; ++i)
                found = found && pending_[pos + i * kPacket] == kSync;
            if (!found) {
                ++pos;
                ++left_out_;
                continue;
            }
            in_step_ = true;
        }
        if (pending_.size() - pos < kUdpDatagramBytes) break;
        // A packet out of step: look for the step again rather than send it.
        bool in_step = true;
        for (size_t i = 0; i < kUdpPacketsPerDatagram; ++i) {
            in_step = in_step && pending_[pos + i * kPacket] == kSync;
        }
        // The search starts again at this same position instead of sending a datagram with a bad
        // packet.
        if (!in_step) {
            in_step_ = false;
            continue;
        }
        Send(pending_.data() + pos, kUdpDatagramBytes);
        pos += kUdpDatagramBytes;
    }
    // Bytes already sent or skipped are removed once per call; the rest waits for more data.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
}

void UdpOutput::Flush() {
    // If the stream never got in step, everything pending is left out. Otherwise the whole packets
    // go out in one shorter datagram: 400 bytes pending sends 376 and leaves 24 out.
    if (!in_step_) {
        left_out_ += pending_.size();
        pending_.clear();
        return;
    }
    const size_t whole = pending_.size() / kPacket * kPacket;
    if (whole > 0) Send(pending_.data(), whole);
    left_out_ += pending_.size() - whole;
    pending_.clear();
}

// A refused connection is ignored and not counted as a datagram; any other error fails the output,
// which ends Put's loop.
void UdpOutput::Send(const uint8_t* data, size_t length) {
    if (::send(socket_, data, length, 0) != static_cast<ssize_t>(length)) {
        // Nobody listening on a local port answers with an ICMP error, which
        // shows here as a refused connection: a receiver may come later.
        if (errno == ECONNREFUSED) return;
        Fail(std::string("sending to ") + target_ + ": " + std::strerror(errno));
        return;
    }
    ++datagrams_;
}

std::string TeeOutput::Describe() const {
    std::string text;
    for (const auto& output : outputs_) text += (text.empty() ? "" : " and ") + output->Describe();
    return text;
}

// Once any output fails, TakeError fails the tee, and StreamOutput::Write stops calling Put, so
// the other outputs get nothing after the current chunk.
void TeeOutput::Put(const uint8_t* data, size_t length) {
    for (const auto& output : outputs_) {
        output->Write(data, length);
        TakeError(*output);
    }
}

// Runs only if the tee has not failed; closes each output and takes on its error.
void TeeOutput::Flush() {
    for (const auto& output : outputs_) {
        output->Close();
        TakeError(*output);
    }
}

// With several outputs, the failing one's description comes first in the error.
void TeeOutput::TakeError(const StreamOutput& output) {
    if (output.error().empty()) return;
    // The tee is described by its sinks: with one, it is that sink.
    Fail(outputs_.size() == 1 ? output.error() : output.Describe() + ": " + output.error());
}

}  // namespace dmbt
