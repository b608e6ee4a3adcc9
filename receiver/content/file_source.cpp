/*
 * Plays a transport file in an endless loop, adjusting every later pass so that continuity
 * counters and time bases stay consistent. The constructor scans the file once. For each PID it
 * finds the first packet, the last packet and the first packet carrying a PCR. From these it
 * derives a per-pass counter step and a sorted list of packets that start a new time base. Pids
 * and Write then map any absolute packet number onto a pass and a position in the file.
 */
#include "receiver/content/file_source.h"

#include <algorithm>
#include <cstring>

#include "receiver/ts/transport_packet.h"

namespace receiver {

namespace {

constexpr uint8_t kCounterMask = 0x0F;
constexpr uint8_t kAdaptationBit = 0x20;  // in byte 3
constexpr uint8_t kPayloadBit = 0x10;
constexpr size_t kAdaptationLength = 4;
constexpr size_t kAdaptationFlags = 5;
constexpr uint8_t kDiscontinuityBit = 0x80;
constexpr uint8_t kPcrBit = 0x10;
constexpr uint8_t kPcrFieldsLength = 7;  // flags and the six PCR bytes

uint8_t Counter(const uint8_t* packet) {
    return packet[3] & kCounterMask;
}

bool HasPayload(const uint8_t* packet) {
    return (packet[3] & kPayloadBit) != 0;
}

bool CarriesPcr(const uint8_t* packet) {
    // A PCR needs an adaptation field that is present, long enough for the flags and six PCR
    // bytes, and has its PCR flag set.
    return (packet[3] & kAdaptationBit) != 0 && packet[kAdaptationLength] >= kPcrFieldsLength &&
           (packet[kAdaptationFlags] & kPcrBit) != 0;
}

}  // namespace

FileSource::FileSource(std::shared_ptr<const TransportFile> file)
    : file_(std::move(file)), step_(kPids, 0) {
    constexpr uint64_t kNone = ~uint64_t{0};
    std::vector<uint64_t> first(kPids, kNone);
    std::vector<uint64_t> last(kPids, kNone);
    std::vector<uint64_t> first_pcr(kPids, kNone);
    for (uint64_t index = 0; index < file_->packets(); ++index) {
        const uint16_t pid = file_->Pid(index);
        if (first[pid] == kNone) first[pid] = index;
        last[pid] = index;
        if (first_pcr[pid] == kNone && CarriesPcr(file_->Packet(index))) first_pcr[pid] = index;
    }
    for (size_t pid = 0; pid < kPids; ++pid) {
        // Null packets keep step 0, so their counters never move between passes.
        if (first[pid] == kNone || pid == kNullPid) continue;
        const uint8_t* head = file_->Packet(first[pid]);
        const uint8_t* tail = file_->Packet(last[pid]);
        // The step makes the head follow the tail: a tail counter of 9 and a head counter of 3
        // with payload give (10 - 3) & 0x0F = 7.
        const uint8_t follows = static_cast<uint8_t>(Counter(tail) + (HasPayload(head) ? 1 : 0));
        step_[pid] = static_cast<uint8_t>(follows - Counter(head)) & kCounterMask;
        if (first_pcr[pid] != kNone) time_base_starts_.push_back(first_pcr[pid]);
    }
    std::sort(time_base_starts_.begin(), time_base_starts_.end());
}

void FileSource::Pids(uint64_t first, size_t count, uint16_t* out) const {
    const uint64_t length = file_->packets();
    // Assumes the file has at least one packet, because length is the divisor here.
    uint64_t at = first % length;
    for (size_t i = 0; i < count; ++i) {
        out[i] = file_->Pid(at);
        if (++at == length) at = 0;
    }
}

void FileSource::Write(uint64_t first, size_t count, uint8_t* out) const {
    const uint64_t length = file_->packets();
    uint64_t pass = first / length;
    uint64_t at = first % length;
    for (size_t i = 0; i < count; ++i, out += kTsPacketSize) {
        std::memcpy(out, file_->Packet(at), kTsPacketSize);
        if (pass > 0) {
            const uint16_t pid = file_->Pid(at);
            // Sixteen passes bring every counter round to where it started.
            const uint8_t moved = static_cast<uint8_t>(pass % 16 * step_[pid]);
            out[3] = static_cast<uint8_t>((out[3] & ~kCounterMask) |
                                          ((Counter(out) + moved) & kCounterMask));
            // Setting the bit in byte 5 relies on every listed packet having passed CarriesPcr, so
            // an adaptation field is present.
            if (std::binary_search(time_base_starts_.begin(), time_base_starts_.end(), at))
                out[kAdaptationFlags] |= kDiscontinuityBit;
        }
        if (++at == length) {
            at = 0;
            ++pass;
        }
    }
}

}  // namespace receiver
