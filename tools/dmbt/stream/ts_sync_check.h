// What a transport-stream reader makes of a byte stream: where the packets
// are, and where the 188-byte rhythm of sync bytes breaks.
//
// The bytes are fed in pieces as they come (a capture's frames) and nothing is
// kept but a few packets of look-ahead, so a capture of any length costs the
// same memory. A sync byte counts as found once kSyncConfirmPackets sync bytes
// follow each other 188 bytes apart (at the very end, as many as there are
// room for); a capture that starts in the middle of a packet (the usual case:
// the stream is cut where reads happened to end) shows that as leading bytes,
// not as a sync loss.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dmbt {

constexpr size_t kSyncConfirmPackets = 3;

struct TsSyncCounts {
    uint64_t bytes = 0;           // fed in all
    uint64_t packets = 0;         // whole packets in step, each starting with the sync byte
    uint64_t leading_bytes = 0;   // before the first sync byte found
    uint64_t trailing_bytes = 0;  // a packet cut by the end of the data
    uint64_t sync_losses = 0;     // positions in step whose first byte was not the sync byte
    uint64_t resyncs = 0;         // sync found again after a loss
    uint64_t skipped_bytes = 0;   // between each loss and its resync (or the end)
};

class TsSyncCheck {
  public:
    void Feed(const uint8_t* data, size_t length);
    // The end of the data: what is left is judged with the look-ahead there is.
    void Finish();
    const TsSyncCounts& counts() const { return counts_; }

  private:
    enum class Run { Yes, No, NotYet };

    void Scan(bool at_end);
    Run SyncRunAt(size_t pos, bool at_end) const;
    void Skip(uint64_t bytes);

    std::vector<uint8_t> pending_;
    bool ever_synced_ = false;
    bool in_step_ = false;
    bool finished_ = false;
    TsSyncCounts counts_;
};

}  // namespace dmbt
