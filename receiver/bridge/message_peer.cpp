/*
 * Plays the far end of the message channel. HandleFrame assembles frames into message_, and
 * Complete checks the result against its declared length and queues a response with the data
 * reversed. HandleRead hands out the oldest queued response in pieces. assembling_ spans a
 * multi-frame message from its first to its final frame, and responses_ with read_position_ keep
 * read state between reads. received_ is cleared neither by PowerOn nor by the reset frame, so
 * View reports messages across power cycles.
 */
#include "receiver/bridge/message_peer.h"

#include <algorithm>

namespace receiver {

namespace {

constexpr uint8_t kSingleFrame = 0xF4;
constexpr uint8_t kFirstFrame = 0xF1;
constexpr uint8_t kContinuationFrame = 0xF2;
constexpr uint8_t kFinalFrame = 0xF3;
constexpr uint8_t kSendAddress = 0x50;
constexpr uint8_t kReadAddress = 0x51;
constexpr uint8_t kMessageType = 0x02;
constexpr uint8_t kResetType = 0x03;
constexpr size_t kHeaderSize = 3;  // address, length, type
constexpr size_t kFirstFrameData = 7;
constexpr size_t kContinuationData = 8;
constexpr size_t kMaxMessage = 1024;
constexpr size_t kMaxResponse = 255;

}  // namespace

void MessagePeer::PowerOn() {
    assembling_ = false;
    message_.clear();
    responses_.clear();
    read_position_ = 0;
}

std::vector<uint8_t> MessagePeer::Answer(bool taken) {
    std::vector<uint8_t> out(kResponseSize, 0);
    // Byte 0 alone carries the verdict; the other 63 bytes stay zero.
    out[0] = taken ? 0x00 : 0x01;
    return out;
}

std::vector<uint8_t> MessagePeer::Refuse() {
    assembling_ = false;
    message_.clear();
    return Answer(false);
}

std::optional<std::vector<uint8_t>> MessagePeer::HandleFrame(const std::vector<uint8_t>& packet) {
    // Every later body access stays within count bytes, so the count byte may not claim more than
    // the packet holds.
    if (packet.size() < 2 || packet[1] + 2u > packet.size()) return {};
    const size_t count = packet[1];
    const uint8_t* body = packet.data() + 2;

    switch (packet[0]) {
        case kSingleFrame: {
            if (count < kHeaderSize || body[0] != kSendAddress) return Refuse();
            // The reset is the only single frame with length byte 1 and type 0x03; besides the
            // queue it rewinds the read cursor.
            if (count == kHeaderSize && body[1] == 0x01 && body[2] == kResetType) {
                assembling_ = false;
                message_.clear();
                responses_.clear();
                read_position_ = 0;
                return Answer(true);
            }
            const size_t length = count - kHeaderSize;
            if (body[2] != kMessageType || length > kFirstFrameData) return Refuse();
            // A length byte that disagrees still reaches Complete, which drops the message, and
            // the answer then reports 0x01.
            declared_length_ = body[1];
            message_.assign(body + kHeaderSize, body + count);
            Complete();
            return Answer(declared_length_ == static_cast<uint8_t>(length + 1));
        }
        case kFirstFrame:
            if (count != kHeaderSize + kFirstFrameData || body[0] != kSendAddress ||
                body[2] != kMessageType) {
                return Refuse();
            }
            assembling_ = true;
            declared_length_ = body[1];
            // A first frame carries exactly 7 data bytes; a second first frame restarts the
            // message from its own data.
            message_.assign(body + kHeaderSize, body + count);
            return Answer(true);
        case kContinuationFrame:
            if (!assembling_ || count != kContinuationData ||
                message_.size() + count > kMaxMessage) {
                return Refuse();
            }
            message_.insert(message_.end(), body, body + count);
            return Answer(true);
        case kFinalFrame: {
            // Count 0 is allowed, so a message of 7 + 8k bytes ends with an empty final frame.
            if (!assembling_ || count >= kContinuationData ||
                message_.size() + count > kMaxMessage) {
                return Refuse();
            }
            message_.insert(message_.end(), body, body + count);
            assembling_ = false;
            // The length byte wraps: a 255-byte message declares 0, because 256 truncates to 0.
            const bool agrees = declared_length_ == static_cast<uint8_t>(message_.size() + 1);
            Complete();
            return Answer(agrees);
        }
        default:
            return {};
    }
}

// Takes the message just assembled, if its length byte agrees with it.
void MessagePeer::Complete() {
    // On disagreement the message is dropped with nothing recorded or queued.
    if (declared_length_ != static_cast<uint8_t>(message_.size() + 1)) {
        message_.clear();
        return;
    }
    received_.push_back(message_);
    std::vector<uint8_t> response = {kReadAddress, kMessageType};
    // Data 0x10 0x20 0x30 with length byte 4 queues {0x51, 0x02, 0x30, 0x20, 0x10}, so N = 5.
    response.insert(response.end(), message_.rbegin(), message_.rend());
    // Truncation keeps the header and the first 253 reversed bytes, the message's last 253, so N
    // fits the poll's one byte.
    if (response.size() > kMaxResponse) response.resize(kMaxResponse);
    responses_.push_back(std::move(response));
    message_.clear();
}

std::optional<std::vector<uint8_t>> MessagePeer::HandleRead(const std::vector<uint8_t>& packet) {
    if (packet.size() < 4 || packet[1] != 2 || packet[2] != kReadAddress) return {};
    // Count is capped at 63 because byte 0 of the answer is reserved.
    const size_t count = std::min<size_t>(packet[3], kResponseSize - 1);
    std::vector<uint8_t> out(kResponseSize, 0);
    if (responses_.empty()) return out;
    const std::vector<uint8_t>& response = responses_.front();
    // A one-byte read before any byte was taken is always the poll, so taking bytes from a fresh
    // response needs a count of at least 2.
    if (count == 1 && read_position_ == 0) {
        out[1] = static_cast<uint8_t>(response.size());
        return out;
    }
    for (size_t i = 0; i < count && read_position_ < response.size(); ++i) {
        out[1 + i] = response[read_position_++];
    }
    // After the last byte goes out, the next read starts on the following response; a read never
    // spans two responses.
    if (read_position_ >= response.size()) {
        responses_.pop_front();
        read_position_ = 0;
    }
    return out;
}

void MessagePeer::QueueResponse(std::vector<uint8_t> response) {
    // Queued responses are truncated like generated ones so the poll length still fits one byte.
    if (response.size() > kMaxResponse) response.resize(kMaxResponse);
    responses_.push_back(std::move(response));
}

MessagePeerView MessagePeer::View() const {
    return {received_, responses_.size()};
}

}  // namespace receiver
