/*
 * Runs the stream path in virtual time. Advance works out which transport packets aired since its
 * last call, runs them through the filter mode into the FIFO, and hands FIFO bytes to the bulk
 * reads and, frame by frame, to the isochronous reads. Completed reads collect until
 * TakeCompletions. SetFilter and SetDecoding change the inputs, and a new decoding flushes the
 * FIFO. NextWake predicts when a read can next complete, scanning PIDs when a list filter is in
 * force, so the owner can leave the unit alone until then.
 */
#include "receiver/bridge/stream_engine.h"

#include <algorithm>

namespace receiver {

namespace {

// PIDs are looked at in chunks of this many packets.
constexpr size_t kPidChunk = 1024;
// How far ahead a wake looks for the packets a read waits for when the filter
// passes a list: a filter that passes little wakes the unit now and then.
constexpr uint64_t kWakeHorizonPackets = 65536;

// Rounds up: CeilDiv(189, 188) is 2.
uint64_t CeilDiv(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

}  // namespace

StreamEngine::StreamEngine(SourceMaker maker) : maker_(std::move(maker)) {}

// ---------------------------------------------------------------- settings

void StreamEngine::SetFilter(const PidFilterView& filter) {
    // An identical table changes nothing, so the bitset is not rebuilt on every call.
    if (filter.applied == filter_.applied && filter.pass_all == filter_.pass_all &&
        filter.pids == filter_.pids)
        return;
    filter_ = filter;
    passes_.reset();
    if (!filter.applied) {
        mode_ = FilterMode::Refuse;
    } else if (filter.pass_all) {
        mode_ = FilterMode::PassAll;
    } else {
        mode_ = FilterMode::List;
        // passes_ was reset above, so only this list's PIDs are set.
        for (uint16_t pid : filter.pids) passes_.set(pid);
    }
}

std::shared_ptr<const TransportSource> StreamEngine::SourceFor(const Multiplex& mux) {
    // The driver's search meets the same multiplex many times over.
    if (cached_mux_ != &mux) {
        // The cache compares addresses, so another Multiplex object with equal contents still
        // builds a new source.
        cached_source_ = maker_(mux);
        cached_mux_ = &mux;
    }
    return cached_source_;
}

void StreamEngine::SetDecoding(uint64_t now, const Multiplex* mux, uint64_t from_ns) {
    // The same multiplex from the same start, or null again, does nothing, so repeated calls do
    // not flush.
    if (mux == mux_ && (mux == nullptr || from_ns == from_ns_)) return;
    // The packets that have not begun to go out are discarded and counted.
    if (mux_ != nullptr) counters_.flushed += fifo_.Flush();
    mux_ = mux;
    // With started_ false, FirstPacket starts the new stream at the packet airing at its start
    // time.
    started_ = false;
    if (mux == nullptr) {
        source_.reset();
        return;
    }
    source_ = SourceFor(*mux);
    bit_rate_ = mux->bit_rate;
    // A start in the past is moved to now, so no packet that aired before this call is produced.
    from_ns_ = std::max(from_ns, now);
}

void StreamEngine::Reset() {
    SetFilter({});  // the chips came up without a table
    counters_.flushed += fifo_.Flush();
    // Flush keeps the tail of a partly sent packet; Clear forgets even that, since the reads it
    // would have gone to are dropped too.
    fifo_.Clear();
    bulk_reads_.clear();
    iso_reads_.clear();
    mux_ = nullptr;
    source_.reset();
    started_ = false;
}

void StreamEngine::SetRecording(bool on) {
    recording_ = on;
    // Turning recording on or off discards what was recorded.
    recorded_.clear();
    deliveries_.clear();
}

// ---------------------------------------------------------------- reads

void StreamEngine::AddRead(uint64_t now, const StreamRead& read) {
    if (read.isochronous) {
        // The first isochronous read starts the frame clock at the next whole millisecond: now =
        // 2.4 ms gives 3 ms.
        if (iso_reads_.empty()) next_frame_ns_ = (now / kFullSpeedFrameNs + 1) * kFullSpeedFrameNs;
        IsoRead iso{read, {}, {}};
        iso.data.reserve(std::min<size_t>(read.length, size_t{read.packets} * read.max_packet));
        iso.frames.reserve(read.packets);
        iso_reads_.push_back(std::move(iso));
        return;
    }
    BulkRead bulk{read, read.length, 0};
    // Example: length 10000 with max 512 gives want 9728 (19 packets); length 300 keeps want 300.
    if (read.max_packet != 0 && read.length >= read.max_packet)
        bulk.want = read.length / read.max_packet * read.max_packet;
    bulk_reads_.push_back(bulk);
}

bool StreamEngine::CancelRead(uint64_t transfer_id) {
    for (auto it = bulk_reads_.begin(); it != bulk_reads_.end(); ++it) {
        if (it->read.transfer_id != transfer_id) continue;
        // What already went out into it is lost with it.
        fifo_.Take(it->sent, nullptr);
        counters_.withdrawn_bytes += it->sent;
        bulk_reads_.erase(it);
        return true;
    }
    for (auto it = iso_reads_.begin(); it != iso_reads_.end(); ++it) {
        if (it->read.transfer_id != transfer_id) continue;
        // Isochronous bytes were taken from the FIFO frame by frame, so only the counter changes.
        counters_.withdrawn_bytes += it->data.size();
        iso_reads_.erase(it);
        return true;
    }
    return false;
}

void StreamEngine::Deliver(const StreamRead& read, std::vector<uint8_t> data,
                           std::vector<host::usb::IsoPacketResult> frames) {
    counters_.delivered_bytes += data.size();
    ++counters_.delivered_transfers;
    if (recording_) {
        // The offset is where this read's bytes begin in recorded_, taken before they are
        // appended.
        StreamDelivery delivery{now_,
                                read.transfer_id,
                                read.endpoint,
                                recorded_.size(),
                                static_cast<uint32_t>(data.size()),
                                {}};
        for (const host::usb::IsoPacketResult& frame : frames)
            delivery.frames.push_back(frame.length);
        recorded_.insert(recorded_.end(), data.begin(), data.end());
        deliveries_.push_back(std::move(delivery));
    }
    host::usb::TransferResult result;
    result.in_data = std::move(data);
    result.iso = std::move(frames);
    completed_.push_back({read.transfer_id, std::move(result)});
}

// Whole USB packets go to the oldest read as soon as the FIFO holds them.
void StreamEngine::DrainBulk() {
    while (!bulk_reads_.empty()) {
        BulkRead& head = bulk_reads_.front();
        const size_t left = head.want - head.sent;
        if (left > 0) {
            // One packet of max_packet, or the whole remainder when less than one packet is left;
            // at least 1, so a max_packet of zero still moves bytes.
            const size_t unit = std::max<size_t>(1, std::min<size_t>(head.read.max_packet, left));
            // Example: 600 bytes stored, unit 512, left 9728: 512 go now and 88 wait.
            const size_t move = std::min(left, fifo_.Stored() / unit * unit);
            if (move == 0) return;
            fifo_.Send(move);
            head.sent += move;
            // The bytes count as sent but stay untaken, so the read keeps waiting at the head.
            if (head.sent < head.want) return;
        }
        // The bytes are written only now, into the read's own buffer; a zero-length read gets here
        // at once and completes empty.
        std::vector<uint8_t> data(head.want);
        fifo_.Take(head.want, data.data());
        const StreamRead read = head.read;
        bulk_reads_.pop_front();
        Deliver(read, std::move(data), {});
    }
}

// One frame of the isochronous endpoint: the oldest read's next packet.
void StreamEngine::ServeFrame() {
    IsoRead& head = iso_reads_.front();
    if (head.frames.size() < head.read.packets) {
        // An empty FIFO gives a zero-byte frame that still counts toward the read's packets.
        const size_t size = std::min<size_t>(head.read.max_packet, fifo_.Stored());
        fifo_.Send(size);
        const size_t at = head.data.size();
        head.data.resize(at + size);
        fifo_.Take(size, head.data.data() + at);
        head.frames.push_back({static_cast<uint32_t>(size), host::usb::TransferStatus::Success});
    }
    // A read of zero packets completes empty in its first frame.
    if (head.frames.size() < head.read.packets) return;
    IsoRead done = std::move(head);
    iso_reads_.pop_front();
    Deliver(done.read, std::move(done.data), std::move(done.frames));
}

// ---------------------------------------------------------------- production

uint64_t StreamEngine::FirstPacket() const {
    // Before the first Produce, production starts at the packet airing at from_ns_; after it,
    // production continues from next_packet_.
    return started_ ? next_packet_ : PacketsAiredBy(from_ns_, bit_rate_);
}

void StreamEngine::Produce(uint64_t until) {
    // Before the stream's start nothing is produced, and started_ stays false.
    if (source_ == nullptr || until < from_ns_) return;
    const uint64_t first = FirstPacket();
    started_ = true;
    const uint64_t end = PacketsAiredBy(until, bit_rate_);
    if (end <= first) {
        next_packet_ = first;
        return;
    }
    next_packet_ = end;
    const uint64_t count = end - first;
    counters_.produced += count;
    switch (mode_) {
        case FilterMode::Refuse:
            counters_.filtered += count;
            return;
        case FilterMode::PassAll:
            Accept(first, count);
            return;
        case FilterMode::List:
            break;
    }
    uint16_t pids[kPidChunk];
    for (uint64_t at = first; at < end;) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kPidChunk, end - at));
        source_->Pids(at, chunk, pids);
        size_t i = 0;
        while (i < chunk) {
            const size_t run_start = i;
            const bool pass = Passes(pids[i]);
            while (i < chunk && Passes(pids[i]) == pass) ++i;
            if (pass) {
                Accept(at + run_start, i - run_start);
            } else {
                counters_.filtered += i - run_start;
            }
        }
        at += chunk;
    }
}

// Packets through the filter into the FIFO, as much as fits while the reads
// take it out; the rest is dropped whole.
void StreamEngine::Accept(uint64_t first, uint64_t count) {
    // passed includes the packets that are then dropped for lack of room.
    counters_.passed += count;
    while (count > 0) {
        // Room counts bytes not yet sent, so the DrainBulk after each push can free space for the
        // next pass. Once no room is left, the rest are dropped.
        const uint64_t fits = std::min(count, fifo_.Room());
        if (fits == 0) {
            counters_.dropped += count;
            return;
        }
        fifo_.Push(source_, first, fits);
        first += fits;
        count -= fits;
        DrainBulk();
    }
}

void StreamEngine::Advance(uint64_t now) {
    // Each due frame is served at its own time, after production up to that frame, so it sees the
    // FIFO as it stood then.
    while (!iso_reads_.empty() && next_frame_ns_ <= now) {
        now_ = next_frame_ns_;
        Produce(next_frame_ns_);
        ServeFrame();
        next_frame_ns_ += kFullSpeedFrameNs;
    }
    now_ = now;
    Produce(now);
    DrainBulk();
}

StreamEngine::Completions StreamEngine::TakeCompletions() {
    Completions out = std::move(completed_);
    completed_.clear();
    return out;
}

// ---------------------------------------------------------------- wakes

std::optional<uint64_t> StreamEngine::BulkWake() const {
    // No wake when nothing can arrive: no bulk read, no stream, or a filter that passes nothing.
    if (bulk_reads_.empty() || source_ == nullptr || mode_ == FilterMode::Refuse) return {};
    const BulkRead& head = bulk_reads_.front();
    const size_t left = head.want - head.sent;
    const size_t stored = fifo_.Stored();
    // Packets still to air for the head read beyond what is stored, at least one. Example: left
    // 1024, stored 600 gives ceil(424 / 188) = 3.
    const uint64_t needed = CeilDiv(left > stored ? left - stored : 1, kTsPacketSize);
    const uint64_t first = FirstPacket();
    // Every packet passes, so the needed-th one has fully aired at TimeAired(first + needed).
    if (mode_ == FilterMode::PassAll) return TimeAired(first + needed, bit_rate_);
    uint16_t pids[kPidChunk];
    uint64_t found = 0;
    uint64_t at = first;
    // The scan stops at the horizon. If too few passing packets lie within it, the wake falls at
    // the horizon so that the owner looks again.
    while (at < first + kWakeHorizonPackets) {
        source_->Pids(at, kPidChunk, pids);
        for (size_t i = 0; i < kPidChunk; ++i) {
            if (Passes(pids[i]) && ++found == needed) return TimeAired(at + i + 1, bit_rate_);
        }
        at += kPidChunk;
    }
    return TimeAired(at, bit_rate_);
}

std::optional<uint64_t> StreamEngine::NextWake() const {
    std::optional<uint64_t> wake = BulkWake();
    if (!iso_reads_.empty()) {
        const IsoRead& head = iso_reads_.front();
        const uint64_t left =
            head.read.packets > head.frames.size() ? head.read.packets - head.frames.size() : 1;
        // The head read completes in its last frame: 3 packets left with the next frame at 5 ms
        // gives 7 ms.
        const uint64_t last_frame = next_frame_ns_ + (left - 1) * kFullSpeedFrameNs;
        if (!wake || last_frame < *wake) wake = last_frame;
    }
    return wake;
}

// ---------------------------------------------------------------- view

StreamView StreamEngine::View(uint64_t now) const {
    StreamView view;
    if (mux_ != nullptr) view.multiplex = *mux_;
    // Producing only once the decoding start time has come.
    view.producing = source_ != nullptr && now >= from_ns_;
    view.fifo_bytes = fifo_.Stored();
    view.fifo_capacity = fifo_.capacity();
    view.reads_waiting = bulk_reads_.size() + iso_reads_.size();
    view.counters = counters_;
    view.recording = recording_;
    view.recorded = recorded_;
    view.deliveries = deliveries_;
    return view;
}

}  // namespace receiver
