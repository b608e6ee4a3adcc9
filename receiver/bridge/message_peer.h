// The peer at the far end of the bridge's message channel. It is addressed as
// 0x50 when the host sends and 0x51 when the host reads.
//
// Sending. A message of L data bytes arrives in 12-byte frames (byte 1 counts
// the bytes that follow it):
//   0xF4, L + 3, 0x50, L + 1, 0x02, data           the whole message, L <= 7
//   0xF1, 10, 0x50, L + 1, 0x02, data 0..6          first frame of a longer one
//   0xF2, 8, eight more data bytes                  continuation
//   0xF3, r, the last r data bytes (r < 8)          final frame
//   0xF4, 0x03, 0x50, 0x01, 0x03                    reset
// The length byte holds the low 8 bits of L + 1 and must agree with the bytes
// that arrived. A frame that does not fit the sequence (a continuation without a
// first frame, a wrong header, a message over 1024 bytes) is refused and the
// message being assembled is dropped. The reset drops the message being
// assembled and every response not yet read. Every frame is answered with 64
// bytes: byte 0 is 0x00 when the frame was taken, 0x01 when it was refused.
//
// Answering. For each whole message the peer queues a response message
// {0x51, 0x02, the request's data bytes in reverse order}. Its total length N
// (header included) must fit the one-byte length the poll reports, so a
// response keeps at most 255 bytes.
//
// Reading, 0xE5, 0x02, 0x51, count, answered with 64 bytes:
//   - the poll (count 1 before the first byte of the oldest response was read)
//     returns N in byte 1, or 0 when no response waits; it consumes nothing;
//   - otherwise the next `count` bytes (at most 63) of the oldest response come
//     back in bytes 1..count; once all N bytes were read the response is gone.
//     Past the end of the response, or with none waiting, the bytes read 0x00.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace receiver {

struct MessagePeerView {
    std::vector<std::vector<uint8_t>> received;  // every whole message, data bytes only
    size_t responses_waiting = 0;
};

class MessagePeer {
  public:
    static constexpr size_t kResponseSize = 64;

    void PowerOn();
    // Frames 0xF1..0xF4. No value: the packet is malformed and gets no answer.
    std::optional<std::vector<uint8_t>> HandleFrame(const std::vector<uint8_t>& packet);
    // Reads 0xE5.
    std::optional<std::vector<uint8_t>> HandleRead(const std::vector<uint8_t>& packet);
    // A response the far end sends as it stands, header or not: the poll
    // reports its size as its length N.
    void QueueResponse(std::vector<uint8_t> response);

    MessagePeerView View() const;

  private:
    std::vector<uint8_t> Answer(bool taken);
    std::vector<uint8_t> Refuse();
    void Complete();

    bool assembling_ = false;
    uint8_t declared_length_ = 0;
    std::vector<uint8_t> message_;
    std::deque<std::vector<uint8_t>> responses_;
    size_t read_position_ = 0;
    std::vector<std::vector<uint8_t>> received_;
};

}  // namespace receiver
