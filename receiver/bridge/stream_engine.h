// The bridge's transport stream path: what the demodulator decodes goes
// through the PID filter into the FIFO, and from there out on the stream
// endpoint to the host's reads.
//
// Production. While a multiplex decodes (and the firmware runs), the
// demodulator hands the bridge that multiplex's transport stream at its
// `bit_rate`, in virtual time (transport_source.h). Production is worked out
// from the clock whenever the unit is touched (a command, a read, a timer, a
// look), never packet by packet: only a read that can complete wakes the unit,
// and an idle unit costs nothing.
//
// PID filter: until a table is applied nothing passes; a pass-all table passes
// every packet, null packets included; a list passes the packets of its PIDs.
//
// FIFO: kStreamFifoBytes. A packet that finds no room for all of its 188 bytes
// is dropped whole and counted.
//
// Bulk reads (high speed, and every speed of the ROM unit) take the FIFO's
// bytes in whole USB packets of the endpoint's maximum size as soon as the
// FIFO holds one, oldest read first. A read of N bytes completes once it has
// floor(N / max packet) packets; a read shorter than one packet completes with
// its N bytes. The bridge never sends a short packet while it streams, so a
// read waits for more rather than ending early, and the host's reads see a
// steady stream of full reads.
//
// Isochronous reads (variant 1 at full speed): one USB frame every
// millisecond, each carrying one packet of up to the endpoint's maximum size,
// as much as the FIFO holds. A read of P packets takes the P frames after it
// was submitted (after the reads before it) and completes in the last of them;
// each packet result is what its frame carried, zero bytes when the FIFO was
// empty.
//
// A lost lock (the multiplex stops decoding, the tuner or the demodulator
// moves elsewhere, a soft reset) stops production and flushes the FIFO: the
// packets in it that have not begun to go out are thrown away and counted, and
// the rest of one that has still goes, so the host never gets a cut packet nor
// stale packets of a multiplex it left. Reads wait on for the next lock. A
// retune is a lost lock and a new one: the new multiplex's stream follows.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "host/usb/usb_device_model.h"
#include "receiver/air/broadcast_plan.h"
#include "receiver/bridge/pid_filter.h"
#include "receiver/bridge/stream_fifo.h"
#include "receiver/content/transport_source.h"
#include "receiver/ts/transport_packet.h"

namespace receiver {

// Sixteen 512-byte USB packets: 2 ms of the top DMB-T/H rate, as on-chip
// buffers of USB 2.0 bridges of this kind go.
constexpr size_t kStreamFifoBytes = 8192;
constexpr uint64_t kFullSpeedFrameNs = 1000000;  // 1 ms

struct StreamCounters {
    uint64_t produced = 0;             // transport packets the demodulator handed the bridge
    uint64_t passed = 0;               // let through by the PID filter
    uint64_t filtered = 0;             // held back by the PID filter
    uint64_t dropped = 0;              // passed, but found the FIFO full
    uint64_t flushed = 0;              // thrown out of the FIFO by a lost lock or power loss
    uint64_t delivered_bytes = 0;      // in completed reads
    uint64_t delivered_transfers = 0;  // reads completed
    uint64_t withdrawn_bytes = 0;      // sent into reads the host withdrew
};

// One completed read, as kept by the record.
struct StreamDelivery {
    uint64_t time_ns = 0;
    uint64_t transfer_id = 0;
    uint8_t endpoint = 0;
    uint64_t offset = 0;  // of its bytes in the record
    uint32_t length = 0;
    std::vector<uint32_t> frames;  // isochronous: the bytes each frame carried
};

struct StreamView {
    std::optional<Multiplex> multiplex;  // whose stream reaches the bridge, or will once it settles
    bool producing = false;              // that stream flows now
    size_t fifo_bytes = 0;
    size_t fifo_capacity = kStreamFifoBytes;
    size_t reads_waiting = 0;
    StreamCounters counters;
    // Kept only while recording: every byte delivered since recording began,
    // in order, and the reads that carried them.
    bool recording = false;
    std::vector<uint8_t> recorded;
    std::vector<StreamDelivery> deliveries;
};

// A read of the stream endpoint.
struct StreamRead {
    uint64_t transfer_id = 0;
    uint8_t endpoint = 0;
    uint32_t length = 0;  // the most the host takes
    uint32_t max_packet = 0;
    bool isochronous = false;
    uint32_t packets = 0;  // isochronous: how many it asks for
};

class StreamEngine {
  public:
    struct Completion {
        uint64_t transfer_id;
        host::usb::TransferResult result;
    };
    using Completions = std::vector<Completion>;

    explicit StreamEngine(SourceMaker maker);

    // The filter table in force from now on.
    void SetFilter(const PidFilterView& filter);
    // What decodes from now on: `mux` from `from_ns` (settling may end later
    // than now); null for nothing.
    void SetDecoding(uint64_t now, const Multiplex* mux, uint64_t from_ns);

    // Advance to `now` first.
    void AddRead(uint64_t now, const StreamRead& read);
    bool CancelRead(uint64_t transfer_id);
    bool HasReads() const { return !bulk_reads_.empty() || !iso_reads_.empty(); }

    // Produces and sends up to `now`. Splitting a stretch of time into more
    // calls changes nothing, so a look may advance too.
    void Advance(uint64_t now);
    // The reads completed so far, to be answered.
    Completions TakeCompletions();
    // When Advance will next complete a read (or has to look again), if ever
    // without a change from outside.
    std::optional<uint64_t> NextWake() const;

    // Power lost: reads gone, FIFO empty, nothing decodes.
    void Reset();
    void SetRecording(bool on);
    StreamView View(uint64_t now) const;

  private:
    enum class FilterMode { Refuse, PassAll, List };
    struct BulkRead {
        StreamRead read;
        size_t want = 0;  // whole USB packets, or the read's length below one
        size_t sent = 0;
    };
    struct IsoRead {
        StreamRead read;
        std::vector<uint8_t> data;
        std::vector<host::usb::IsoPacketResult> frames;
    };

    std::shared_ptr<const TransportSource> SourceFor(const Multiplex& mux);
    bool Passes(uint16_t pid) const { return passes_[pid & (kPidCount - 1)]; }
    uint64_t FirstPacket() const;
    void Produce(uint64_t until);
    void Accept(uint64_t first, uint64_t count);
    void DrainBulk();
    void ServeFrame();
    void Deliver(const StreamRead& read, std::vector<uint8_t> data,
                 std::vector<host::usb::IsoPacketResult> frames);
    std::optional<uint64_t> BulkWake() const;

    SourceMaker maker_;
    const Multiplex* cached_mux_ = nullptr;
    std::shared_ptr<const TransportSource> cached_source_;

    FilterMode mode_ = FilterMode::Refuse;
    PidFilterView filter_;
    std::bitset<kPidCount> passes_;

    const Multiplex* mux_ = nullptr;
    std::shared_ptr<const TransportSource> source_;
    uint32_t bit_rate_ = 0;
    uint64_t from_ns_ = 0;
    bool started_ = false;
    uint64_t next_packet_ = 0;  // once started: the next packet to take in

    StreamFifo fifo_{kStreamFifoBytes};
    std::deque<BulkRead> bulk_reads_;
    std::deque<IsoRead> iso_reads_;
    uint64_t next_frame_ns_ = 0;  // while isochronous reads wait
    uint64_t now_ = 0;            // of the latest Advance
    Completions completed_;

    StreamCounters counters_;
    bool recording_ = false;
    std::vector<uint8_t> recorded_;
    std::vector<StreamDelivery> deliveries_;
};

}  // namespace receiver
