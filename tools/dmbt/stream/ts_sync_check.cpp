/*
 * Counts transport stream sync without looking inside packets. Fed bytes gather in pending_. Scan
 * hunts for a run of kSyncConfirmPackets sync bytes 188 apart, then steps one packet at a time,
 * and any packet without the sync byte drops it back to hunting as a sync loss. Bytes passed over
 * while hunting count as leading before the first sync and as skipped after it; a part packet left
 * at Finish counts as trailing.
 */
#include "tools/dmbt/stream/ts_sync_check.h"

#include "receiver/ts/transport_packet.h"

namespace dmbt {

namespace {

constexpr size_t kPacket = receiver::kTsPacketSize;

}  // namespace

void TsSyncCheck::Feed(const uint8_t* data, size_t length) {
    if (finished_ || length == 0) return;
    counts_.bytes += length;
    pending_.insert(pending_.end(), data, data + length);
    Scan(false);
}

void TsSyncCheck::Finish() {
    if (finished_) return;
    Scan(true);
    finished_ = true;
}

// Gives NotYet when pending_ ends inside the run and more bytes may come; at the end, a run cut
// short by the end counts as found.
TsSyncCheck::Run TsSyncCheck::SyncRunAt(size_t pos, bool at_end) const {
    for (size_t k = 0; k < kSyncConfirmPackets; ++k) {
        const size_t at = pos + k * kPacket;
        if (at >= pending_.size()) return at_end ? Run::Yes : Run::NotYet;
        if (pending_[at] != receiver::kTsSyncByte) return Run::No;
    }
    return Run::Yes;
}

void TsSyncCheck::Skip(uint64_t bytes) {
    (ever_synced_ ? counts_.skipped_bytes : counts_.leading_bytes) += bytes;
}

void TsSyncCheck::Scan(bool at_end) {
    size_t pos = 0;
    const size_t size = pending_.size();
    while (pos < size) {
        if (in_step_) {
            if (size - pos < kPacket) {
                if (at_end) {
                    counts_.trailing_bytes += size - pos;
                    pos = size;
                }
                break;
            }
            if (pending_[pos] == receiver::kTsSyncByte) {
                ++counts_.packets;
                pos += kPacket;
            } else {
                ++counts_.sync_losses;
                in_step_ = false;
            }
            continue;
        }
        // Hunting: the first position where a run of sync bytes starts.
        size_t at = pos;
        Run run = Run::No;
        for (; at < size; ++at) {
            if (pending_[at] != receiver::kTsSyncByte) continue;
            run = SyncRunAt(at, at_end);
            if (run != Run::No) break;
        }
        Skip(at - pos);
        pos = at;
        // When the run is undecided, pos stops at the candidate, so that position is tried again
        // after the next Feed.
        if (run != Run::Yes) break;  // undecided: wait for more
        // Only finding sync again after it was lost counts as a resync.
        if (ever_synced_) ++counts_.resyncs;
        ever_synced_ = true;
        in_step_ = true;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pos));
}

}  // namespace dmbt
