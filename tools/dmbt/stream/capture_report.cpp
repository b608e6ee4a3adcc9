/*
 * Renders a CaptureResult in three forms. The first is a failure string that decides whether a
 * capture failed. The second is a text report of field lines. The third is a JSON object with the
 * same counts, plus a few that only JSON shows, such as empty reads, produced packets and
 * withdrawn bytes. Each text helper turns one part of the result into a field's value: the file
 * and its frames, the run time and any signal that cut it short, packet alignment, sync losses,
 * the receiver's FIFO, and where the delivered bytes went.
 */
#include "tools/dmbt/stream/capture_report.h"

#include "receiver/ts/transport_packet.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/session/stop_signals.h"

namespace dmbt {

namespace {

std::string Bytes(uint64_t count) {
    return Counted(count, "byte", "bytes");
}

std::string Reads(uint64_t count) {
    return Counted(count, "read", "reads");
}

std::string SyncText(const TsSyncCounts& sync) {
    // A clean stream shows just "no loss"; resyncs and skipped bytes appear only once there has
    // been a loss.
    if (sync.sync_losses == 0) return "no loss";
    return Counted(sync.sync_losses, "loss", "losses") + ", " +
           Counted(sync.resyncs, "resync", "resyncs") + ", " + Bytes(sync.skipped_bytes) +
           " skipped";
}

std::string PacketText(const TsSyncCounts& sync) {
    // Partial packets are named only when nonzero: the leading bytes finish a packet begun before
    // the capture, and the trailing bytes start one cut off at its end.
    std::string text = std::to_string(sync.packets) + " of " +
                       std::to_string(receiver::kTsPacketSize) + " bytes in step";
    if (sync.leading_bytes > 0) {
        text += "; the first " + Bytes(sync.leading_bytes) + " end a packet begun before";
    }
    if (sync.trailing_bytes > 0) {
        text += "; the last " + Bytes(sync.trailing_bytes) + " begin one cut by the end";
    }
    return text;
}

// One line for each place the receiver's bytes went, aligned under the
// first. They add up to what it delivered.
std::string AccountText(const StreamAccount& account) {
    const std::string next = FieldBreak();
    std::string text = "the receiver delivered " + Bytes(account.delivered_bytes) + " in " +
                       Reads(account.delivered_reads) + ":";
    // When the file's start matches none of the reads, the breakdown cannot be placed, so only the
    // unmatched count is given; this needs delivered bytes and unmatched file bytes, and otherwise
    // the full breakdown follows.
    if (!account.start_found && account.delivered_bytes > 0 && account.unmatched_file_bytes > 0) {
        return text + next + "the file's start is in none of its first reads: " +
               Bytes(account.unmatched_file_bytes) + " of the file match no read";
    }
    text += next + Bytes(account.discarded_bytes) + " (" + Reads(account.discarded_reads) +
            ") discarded by the driver as the stream started";
    text += next + Bytes(account.file_bytes) + " (" + Reads(account.file_reads) + ") in the file";
    text += next + Bytes(account.dropped_bytes) + " (" + Reads(account.dropped_reads) +
            ") dropped by the driver's ring";
    // Shown only when some frame ended early.
    if (account.cut_bytes > 0) {
        text += next + Bytes(account.cut_bytes) + " cut off where a frame ended early";
    }
    text += next + Bytes(account.left_bytes) + " (" + Reads(account.left_reads) +
            ") short of a whole frame when the stream stopped";
    // Added with "and", since these are bytes of the file rather than a share of what the receiver
    // delivered.
    if (account.unmatched_file_bytes > 0) {
        text += next + "and " + Bytes(account.unmatched_file_bytes) + " of the file match no read";
    }
    return text;
}

}  // namespace

std::string CaptureFailure(const CaptureResult& result) {
    // A write error is reported before an empty capture; both messages name the path.
    if (!result.write_error.empty()) return "writing " + result.path + ": " + result.write_error;
    if (result.frames == 0) {
        // Gives what the receiver delivered, which tells a receiver that sent nothing apart from
        // bytes that never reached a frame.
        return "no data: no frame reached " + result.path + " in " + Decimal3(result.seconds) +
               " s (the receiver delivered " + Bytes(result.receiver.delivered_bytes) + ")";
    }
    return "";
}

std::string CaptureText(const CaptureResult& result) {
    std::string text;
    std::string frames = Counted(result.frames, "frame", "frames");
    // E.g. 10 frames with 2 short read "10 frames, 2 of them short of …"; with none short, "10
    // frames of …"; with no frames, just the count.
    if (result.short_frames > 0) {
        frames += ", " + std::to_string(result.short_frames) + " of them short of " +
                  Bytes(kTransportFrameBytes);
    } else if (result.frames > 0) {
        frames += " of " + Bytes(kTransportFrameBytes);
    }
    text += FieldLine("file", result.path + ": " + Bytes(result.bytes) + " in " + frames);
    // stopped_by is a signal number, nonzero when a stop signal ended the capture early;
    // SignalName turns it into a name.
    text += FieldLine(
        "run", Decimal3(result.seconds) + " s of virtual time" +
                   (result.stopped_by != 0 ? " (cut short by " + SignalName(result.stopped_by) + ")"
                                           : ""));
    text += FieldLine("packets", PacketText(result.sync));
    text += FieldLine("sync", SyncText(result.sync));
    text += FieldLine("receiver FIFO", Counted(result.receiver.dropped, "packet", "packets") +
                                           " dropped, " + std::to_string(result.receiver.flushed) +
                                           " flushed");
    text += FieldLine("accounting", AccountText(result.account));
    return text;
}

nlohmann::json CaptureJson(const CaptureResult& result) {
    const TsSyncCounts& sync = result.sync;
    const StreamAccount& account = result.account;
    const receiver::StreamCounters& rx = result.receiver;
    // stopped_by is JSON null when no signal stopped the run, and otherwise the signal's name; the
    // receiver counters take new keys, e.g. dropped becomes fifo_dropped_packets.
    return {
        {"file", result.path},
        {"seconds", result.seconds},
        {"stopped_by",
         result.stopped_by != 0 ? nlohmann::json(SignalName(result.stopped_by)) : nlohmann::json()},
        {"bytes", result.bytes},
        {"frames", result.frames},
        {"frame_bytes", kTransportFrameBytes},
        {"short_frames", result.short_frames},
        {"packets", sync.packets},
        {"sync",
         {{"leading_bytes", sync.leading_bytes},
          {"trailing_bytes", sync.trailing_bytes},
          {"losses", sync.sync_losses},
          {"resyncs", sync.resyncs},
          {"skipped_bytes", sync.skipped_bytes}}},
        {"accounting",
         {{"delivered_bytes", account.delivered_bytes},
          {"delivered_reads", account.delivered_reads},
          {"empty_reads", account.empty_reads},
          {"discarded_bytes", account.discarded_bytes},
          {"discarded_reads", account.discarded_reads},
          {"file_bytes", account.file_bytes},
          {"file_reads", account.file_reads},
          {"dropped_bytes", account.dropped_bytes},
          {"dropped_reads", account.dropped_reads},
          {"cut_bytes", account.cut_bytes},
          {"left_bytes", account.left_bytes},
          {"left_reads", account.left_reads},
          {"start_found", account.start_found},
          {"unmatched_file_bytes", account.unmatched_file_bytes}}},
        {"receiver",
         {{"produced_packets", rx.produced},
          {"fifo_dropped_packets", rx.dropped},
          {"flushed_packets", rx.flushed},
          {"delivered_bytes", rx.delivered_bytes},
          {"delivered_reads", rx.delivered_transfers},
          {"withdrawn_bytes", rx.withdrawn_bytes}}},
    };
}

}  // namespace dmbt
