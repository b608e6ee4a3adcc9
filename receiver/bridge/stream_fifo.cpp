/*
 * Tracks the FIFO as runs of packet numbers per source plus three byte positions. Push moves end_,
 * Send moves sent_ as USB packets go out, and Take moves taken_, writing bytes from the source
 * only at that point. Take consumes runs from the front, and Flush cuts them from the back.
 */
#include "receiver/bridge/stream_fifo.h"

#include <algorithm>
#include <cstring>

#include "receiver/ts/transport_packet.h"

namespace receiver {

uint64_t StreamFifo::Room() const {
    // Example: capacity 8192 with 1000 bytes stored gives 7192 / 188 = 38 packets.
    return (capacity_ - Stored()) / kTsPacketSize;
}

void StreamFifo::Push(const std::shared_ptr<const TransportSource>& source, uint64_t first,
                      uint64_t count) {
    if (count == 0) return;
    end_ += count * kTsPacketSize;
    if (!runs_.empty()) {
        Run& last = runs_.back();
        // The same source object with the next packet number extends the last run, so a long pass
        // stays one run.
        if (last.source == source && last.first + last.count == first) {
            last.count += count;
            return;
        }
    }
    runs_.push_back({source, first, count});
}

void StreamFifo::Send(size_t size) {
    // Clamped to what is held, so sent_ never passes end_.
    sent_ += std::min<uint64_t>(size, end_ - sent_);
}

void StreamFifo::PopFront(uint64_t count) {
    Run& run = runs_.front();
    run.first += count;
    run.count -= count;
    if (run.count == 0) runs_.pop_front();
}

void StreamFifo::Take(size_t size, uint8_t* out) {
    // Only bytes already sent can be taken.
    size = static_cast<size_t>(std::min<uint64_t>(size, sent_ - taken_));
    while (size > 0) {
        Run& run = runs_.front();
        const size_t offset = static_cast<size_t>(taken_ % kTsPacketSize);
        // Unless the position is on a packet boundary with at least 188 bytes wanted, one packet
        // is written whole into a scratch buffer and only the needed part is copied.
        if (offset != 0 || size < kTsPacketSize) {
            // A packet that only partly goes: made whole aside, then cut.
            const size_t part = std::min(kTsPacketSize - offset, size);
            if (out != nullptr) {
                uint8_t packet[kTsPacketSize];
                run.source->Write(run.first, 1, packet);
                std::memcpy(out, packet + offset, part);
                out += part;
            }
            size -= part;
            taken_ += part;
            // The front packet leaves its run only once its last byte is taken.
            if (taken_ % kTsPacketSize == 0) PopFront(1);
            continue;
        }
        // The whole packets come from the front run alone; the loop continues into the next run.
        const uint64_t whole = std::min<uint64_t>(run.count, size / kTsPacketSize);
        if (out != nullptr) {
            run.source->Write(run.first, static_cast<size_t>(whole), out);
            out += whole * kTsPacketSize;
        }
        size -= static_cast<size_t>(whole * kTsPacketSize);
        taken_ += whole * kTsPacketSize;
        PopFront(whole);
    }
}

uint64_t StreamFifo::Flush() {
    // begun is the unsent rest of a partly sent packet: sent_ = 200 gives 176 bytes that still go;
    // sent_ = 376 gives 0.
    const uint64_t begun = (kTsPacketSize - sent_ % kTsPacketSize) % kTsPacketSize;
    uint64_t packets = (end_ - sent_ - begun) / kTsPacketSize;
    const uint64_t flushed = packets;
    end_ -= packets * kTsPacketSize;
    while (packets > 0) {
        // Unsent packets are the newest, so they are cut from the back runs.
        Run& run = runs_.back();
        const uint64_t cut = std::min(packets, run.count);
        run.count -= cut;
        packets -= cut;
        if (run.count == 0) runs_.pop_back();
    }
    return flushed;
}

void StreamFifo::Clear() {
    runs_.clear();
    taken_ = sent_ = end_ = 0;
}

}  // namespace receiver
