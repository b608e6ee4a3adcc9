/*
 * Finds packet alignment in fed bytes and checks each aligned packet the way a stream analyser
 * does. Feed appends bytes to pending_ and records each piece's stream offset and time span. Scan
 * hunts for sync, walks whole packets, and hands each packet to Analyse with a time interpolated
 * by TimeAt. Analyse counts packets per PID, checks continuity counters, times PAT and PMT section
 * starts and watched PIDs, and passes PSI PIDs to psi_. FollowTables starts watching PIDs once the
 * tables list them, and Finish scans what is left and judges absences up to the end.
 */
#include "tools/dmbt/stream/ts_analysis.h"

#include <algorithm>
#include <cstdio>

#include "receiver/content/psi_sections.h"
#include "tools/dmbt/report/report_text.h"

namespace dmbt {

namespace {

using receiver::kPatTableId;
using receiver::kPmtTableId;
// Discontinuity indicator in the adaptation field's flags byte (packet[5]); when it is set,
// Continuity skips the counter check for that packet.
constexpr uint8_t kDiscontinuityFlag = 0x80;

// The 13-bit PID is the low five bits of byte 1 followed by byte 2: bytes 0x41 0x00 give 0x0100.
uint16_t PidOf(const uint8_t* packet) {
    return static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
}
bool Scrambled(const uint8_t* packet) {
    return (packet[3] & 0xC0) != 0;
}
bool HasPayload(const uint8_t* packet) {
    return (packet[3] & 0x10) != 0;
}
bool HasAdaptation(const uint8_t* packet) {
    return (packet[3] & 0x20) != 0;
}
// Where the payload starts; kTsPacketSize when there is none.
size_t PayloadStart(const uint8_t* packet) {
    if (!HasPayload(packet)) return kTsPacketSize;
    size_t at = 4;
    if (HasAdaptation(packet)) at += 1 + packet[4];
    return std::min(at, kTsPacketSize);
}

}  // namespace

uint64_t Priority1Counts::Total() const {
    return ts_sync_loss + sync_byte_error + pat_error + continuity_count_error + pmt_error +
           pid_error;
}

void TsAnalysis::Feed(const uint8_t* data, size_t length, double from, double to) {
    // Bytes fed after Finish are dropped, and an empty piece adds no Piece, so every Piece has a
    // nonzero length for TimeAt to divide by.
    if (finished_ || length == 0) return;
    fed_ += length;
    // The first piece's bytes are left out of bytes_after_first_ because its span may include a
    // wait before the stream began; the bit rate is measured from its end.
    if (first_piece_end_ < 0) {
        first_piece_end_ = to;
    } else {
        bytes_after_first_ += length;
    }
    last_piece_end_ = to;
    // end is the running total, the stream offset just past this piece, which Consume and TimeAt
    // compare with stream offsets.
    pieces_.push_back({fed_, from, to, length});
    pending_.insert(pending_.end(), data, data + length);
    // Scan consumes what it can now; pending_ keeps only the bytes still needed to decide sync or
    // to complete a part packet.
    Scan(false);
}

void TsAnalysis::Finish(double end) {
    if (finished_) return;
    // Scanning with at_end settles a short final run of sync bytes and a cut last packet before
    // the absences are judged.
    Scan(true);
    finished_ = true;
    end_time_ = end;
    // pat_last_ starts at the first packet's time, so a stream lasting more than 0.5 s with no PAT
    // at all still counts one PAT_error; with no packet at all it stays -1 and nothing is counted.
    if (pat_last_ >= 0 && end - pat_last_ > kPsiRepeatLimit) ++priority1_.pat_error;
    // One error for each watched PMT PID, and each listed PID, whose last time is older than the
    // limit at the end.
    Absence(pmt_last_, end, kPsiRepeatLimit, priority1_.pmt_error);
    Absence(es_last_, end, kPidTimeout, priority1_.pid_error);
}

// Checks up to kSyncAcquirePackets positions 188 bytes apart from pos. Any non-sync byte among the
// positions present refuses, and whole counts the packets that fit entirely in pending_.
// Mid-stream all five must be whole. At the end, with 400 bytes left, positions 0, 188 and 376 are
// checked, 2 packets are whole, and that is enough.
bool TsAnalysis::SyncAt(size_t pos, bool at_end) const {
    int whole = 0;
    for (int i = 0; i < kSyncAcquirePackets; ++i) {
        const size_t at = pos + static_cast<size_t>(i) * kTsPacketSize;
        if (at >= pending_.size()) break;
        if (pending_[at] != kTsSyncByte) return false;
        if (at + kTsPacketSize <= pending_.size()) ++whole;
    }
    // At the very end, as many in a row as there is room for will do.
    return whole == kSyncAcquirePackets || (at_end && whole > 0);
}

void TsAnalysis::Scan(bool at_end) {
    size_t pos = 0;
    // 4 * 188 + 1 = 753 bytes reach the fifth sync byte; the 187 added below asks for 940 bytes,
    // five whole packets, before a position is tried mid-stream.
    const size_t search_need = (kSyncAcquirePackets - 1) * kTsPacketSize + 1;
    while (pos < pending_.size()) {
        if (!in_sync_) {
            // Too little look-ahead: stop here and keep the bytes from pos for the next Feed.
            if (!at_end && pending_.size() - pos < search_need + kTsPacketSize - 1) break;
            if (SyncAt(pos, at_end)) {
                in_sync_ = true;
                ever_synced_ = true;
                bad_run_ = 0;
                // pos is not advanced, so the packet that starts the run is analysed next.
                continue;
            }
            (ever_synced_ ? skipped_bytes_ : leading_bytes_) += 1;
            ++pos;
            continue;
        }
        // A part packet waits for more bytes, or at the end is counted as skipped and dropped.
        if (pending_.size() - pos < kTsPacketSize) {
            if (at_end) {
                skipped_bytes_ += pending_.size() - pos;
                pos = pending_.size();
            }
            break;
        }
        const uint8_t* packet = pending_.data() + pos;
        if (packet[0] == kTsSyncByte) {
            bad_run_ = 0;
            // A packet's time is that of its first byte's stream offset.
            Analyse(packet, TimeAt(pending_offset_ + pos));
            pos += kTsPacketSize;
            continue;
        }
        ++priority1_.sync_byte_error;
        // A single bad packet is stepped over whole and counted as skipped; the second in a row
        // loses sync.
        if (++bad_run_ >= kSyncLosePackets) {
            ++priority1_.ts_sync_loss;
            // The second bad packet's bytes are then passed over byte by byte by the hunt rather
            // than skipped whole.
            in_sync_ = false;
            continue;  // searched again from this packet's first byte
        }
        skipped_bytes_ += kTsPacketSize;
        pos += kTsPacketSize;
    }
    // Everything before pos is settled; the bytes from pos on stay for the next call.
    Consume(pos);
}

void TsAnalysis::Consume(size_t bytes) {
    // Advancing pending_offset_ keeps it equal to the stream offset of pending_[0], which TimeAt
    // relies on.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(bytes));
    pending_offset_ += bytes;
    // Pieces that lie wholly before the remaining bytes are dropped, but the last one is kept so
    // that Report and TimeAt still have a last end time.
    while (!pieces_.empty() && pieces_.front().end <= pending_offset_ && pieces_.size() > 1) {
        pieces_.pop_front();
    }
}

// Interpolates linearly within the piece holding the offset: a piece ending at offset 2000 with
// 1000 bytes over 1.0 to 2.0 s puts offset 1500 at 1.5 s. Past every piece it gives the last
// piece's end time, and 0 when there are no pieces.
double TsAnalysis::TimeAt(uint64_t offset) const {
    for (const Piece& piece : pieces_) {
        if (offset < piece.end) {
            const double into = static_cast<double>(offset - (piece.end - piece.length));
            return piece.from + (piece.to - piece.from) * into / static_cast<double>(piece.length);
        }
    }
    return pieces_.empty() ? 0 : pieces_.back().to;
}

void TsAnalysis::Analyse(const uint8_t* packet, double time) {
    if (first_time_ < 0) {
        first_time_ = time;
        pat_last_ = time;  // the PAT is due within 0.5 s of the stream's start
    }
    ++packets_;
    const uint16_t pid = PidOf(packet);
    // operator[] creates a PID's entry on its first packet, which is how Report comes to list the
    // PIDs seen.
    PidState& state = pids_[pid];
    ++state.packets;
    // Continuity is not checked on the null PID.
    if (pid != kNullPid) Continuity(state, packet);

    // Only PIDs already listed by a PMT are in es_last_. A gap longer than kPidTimeout since the
    // last packet counts one PID_error, and the clock restarts.
    auto listed = es_last_.find(pid);
    if (listed != es_last_.end()) {
        if (time - listed->second > kPidTimeout) ++priority1_.pid_error;
        listed->second = time;
    }
    const bool pmt = psi_.IsPmtPid(pid);
    if (pid == kPatPid || pmt) {
        // Scrambling counts against the table on that PID: PAT_error for PID 0, PMT_error for a
        // PMT PID.
        if (Scrambled(packet)) ++(pid == kPatPid ? priority1_.pat_error : priority1_.pmt_error);
        TableStart(pid, packet, time);
    }
    // The SDT is read into the tables but not timed.
    if (pid == kPatPid || pmt || pid == kSdtPid) {
        psi_.Packet(packet);
        // After each PSI packet the tables may list new PIDs to watch.
        FollowTables(time);
    }
}

void TsAnalysis::Continuity(PidState& state, const uint8_t* packet) {
    const int cc = packet[3] & 0x0F;
    const bool payload = HasPayload(packet);
    const bool discontinuity =
        HasAdaptation(packet) && packet[4] > 0 && (packet[5] & kDiscontinuityFlag) != 0;
    const int last = state.last_cc;
    state.last_cc = cc;
    const bool last_had_payload = state.last_had_payload;
    state.last_had_payload = payload;
    // A PID's first packet, or one marked as a discontinuity, sets the baseline without a check.
    if (last < 0 || discontinuity) {
        state.repeated = false;
        return;
    }
    bool error = false;
    if (!payload) {
        // Without a payload the counter does not move on.
        error = cc != last;
    } else if (cc == last && last_had_payload) {
        // One repeat is allowed; a second is an error.
        error = state.repeated;
        // repeated stays set, so every further duplicate in a row counts an error; returning here
        // skips the reset below.
        state.repeated = true;
        if (error) ++state.continuity_errors, ++priority1_.continuity_count_error;
        return;
    } else {
        // The counter wraps at 16, so 0 follows 15. A packet with payload that repeats the counter
        // of a packet without payload also lands here, and counts as an error.
        error = cc != ((last + 1) & 0x0F);
    }
    state.repeated = false;
    if (error) {
        ++state.continuity_errors;
        ++priority1_.continuity_count_error;
    }
}

void TsAnalysis::TableStart(uint16_t pid, const uint8_t* packet, double time) {
    // Only a packet with payload_unit_start_indicator set begins a section, so only those are
    // timed.
    const bool unit_start = (packet[1] & 0x40) != 0;
    const size_t at = PayloadStart(packet);
    if (!unit_start || at >= kTsPacketSize) return;
    // The pointer field gives how far past it the section starts: with the payload at 4 and a
    // pointer of 0, the table id is byte 5.
    const size_t table = at + 1 + packet[at];  // past the pointer field
    if (table >= kTsPacketSize) return;
    const uint8_t table_id = packet[table];
    if (pid == kPatPid) {
        if (table_id != kPatTableId) {
            ++priority1_.pat_error;
            return;
        }
        // At each new start the gap is measured from the last PAT start, or from the first packet
        // if there was none before.
        if (time - pat_last_ > kPsiRepeatLimit) ++priority1_.pat_error;
        pat_last_ = time;
        return;
    }
    if (table_id != kPmtTableId) return;  // other tables may share a PMT's PID
    auto last = pmt_last_.find(pid);
    // A PMT PID is timed only once FollowTables has seen the tables list it.
    if (last == pmt_last_.end()) return;
    if (time - last->second > kPsiRepeatLimit) ++priority1_.pmt_error;
    last->second = time;
}

void TsAnalysis::FollowTables(double time) {
    // A PID starts being watched when a table first lists it.
    for (const ProgramInfo& program : psi_.tables().programs) {
        // emplace leaves an existing entry alone, so a PID's clock starts when it is first listed
        // and later calls do not reset it. A program whose PMT PID is 0 has no PMT to watch.
        if (program.pmt_pid != 0) pmt_last_.emplace(program.pmt_pid, time);
        for (const ElementaryStream& stream : program.streams) es_last_.emplace(stream.pid, time);
    }
}

void TsAnalysis::Absence(std::map<uint16_t, double>& last, double time, double limit,
                         uint64_t& count) {
    // One count per PID, however long it has been gone.
    for (const auto& [pid, seen] : last) {
        if (time - seen > limit) ++count;
    }
}

TsReport TsAnalysis::Report() const {
    TsReport report;
    report.packets = packets_;
    report.leading_bytes = leading_bytes_;
    report.skipped_bytes = skipped_bytes_;
    // Before Finish, the end is the last piece's end time.
    const double end = finished_ ? end_time_ : (pieces_.empty() ? 0 : pieces_.back().to);
    if (first_time_ >= 0 && end > first_time_) report.seconds = end - first_time_;
    // Needs at least two pieces with different end times. With pieces ending at 1, 2 and 3 s that
    // carry 1000, 2000 and 2000 bytes, 4000 bytes * 8 over 2 s gives 16000 bit/s.
    if (last_piece_end_ > first_piece_end_) {
        report.bit_rate =
            static_cast<double>(bytes_after_first_ * 8) / (last_piece_end_ - first_piece_end_);
    }
    // pids_ is a std::map, so the list comes out in PID order.
    for (const auto& [pid, state] : pids_) {
        report.pids.push_back({pid, state.packets, state.continuity_errors});
    }
    for (const auto& [pid, seen] : es_last_) {
        // A PID that a PMT listed but that never had a single packet.
        if (pids_.count(pid) == 0) report.missing_pids.push_back(pid);
    }
    report.priority1 = priority1_;
    report.tables = psi_.tables();
    return report;
}

namespace {

// Four upper-case hex digits: 256 becomes 0x0100.
std::string Hex(uint16_t pid) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", pid);
    return text;
}

std::string Mbits(double bits) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f Mbit/s", bits / 1e6);
    return text;
}

// Fixed PIDs are checked first, then each program's PMT PID and streams. The first match names the
// PID, and an empty string means no role is shown.
std::string PidRole(const TsReport& report, uint16_t pid) {
    if (pid == kPatPid) return "PAT";
    if (pid == kSdtPid) return "SDT";
    if (pid == kNullPid) return "null packets";
    for (const ProgramInfo& program : report.tables.programs) {
        if (program.pmt_pid == pid) return "PMT of program " + std::to_string(program.number);
        for (const ElementaryStream& stream : program.streams) {
            if (stream.pid == pid) {
                return StreamTypeName(stream.stream_type) + " of program " +
                       std::to_string(program.number);
            }
        }
    }
    return "";
}

nlohmann::json Priority1Json(const Priority1Counts& p) {
    return {{"ts_sync_loss", p.ts_sync_loss}, {"sync_byte_error", p.sync_byte_error},
            {"pat_error", p.pat_error},       {"continuity_count_error", p.continuity_count_error},
            {"pmt_error", p.pmt_error},       {"pid_error", p.pid_error}};
}

}  // namespace

std::string TsReportText(const TsReport& report) {
    const PsiTables& t = report.tables;
    std::string text;
    std::string tables;
    tables += t.pat_seen ? "PAT (transport stream " + std::to_string(t.transport_stream_id) + ")"
                         : "no PAT";
    tables +=
        t.sdt_seen ? ", SDT (network " + std::to_string(t.original_network_id) + ")" : ", no SDT";
    text += FieldLine("tables", tables);
    for (const ProgramInfo& program : t.programs) {
        std::string line = "program " + std::to_string(program.number);
        if (!program.name.empty()) line += " \"" + program.name + "\"";
        if (!program.provider.empty()) line += " from \"" + program.provider + "\"";
        if (program.pmt_pid != 0) {
            line += ", PMT " + Hex(program.pmt_pid);
            if (!program.pmt_seen) line += " (not seen)";
        } else {
            line += ", not in the PAT";
        }
        // A PCR PID equal to the null PID is not shown.
        if (program.pmt_seen && program.pcr_pid != kNullPid)
            line += ", PCR " + Hex(program.pcr_pid);
        for (const ElementaryStream& stream : program.streams) {
            line +=
                FieldBreak() + "  " + Hex(stream.pid) + " " + StreamTypeName(stream.stream_type);
        }
        text += FieldLine("service", line);
    }
    text +=
        FieldLine("bit rate", Mbits(report.bit_rate) + " over " + Decimal3(report.seconds) + " s");
    std::string pids;
    for (const PidCount& pid : report.pids) {
        char line[160];
        const std::string role = PidRole(report, pid.pid);
        std::snprintf(line, sizeof line, "%s %9llu packets %5llu continuity errors%s%s",
                      Hex(pid.pid).c_str(), static_cast<unsigned long long>(pid.packets),
                      static_cast<unsigned long long>(pid.continuity_errors),
                      role.empty() ? "" : "  ", role.c_str());
        // FieldBreak separates the PID lines; the first line needs none.
        pids += (pids.empty() ? "" : FieldBreak()) + line;
    }
    text += FieldLine("PIDs", pids.empty() ? "none" : pids);
    const Priority1Counts& p = report.priority1;
    text +=
        FieldLine("TR 101 290 prio. 1",
                  std::string(p.Total() == 0 ? "all clear" : "errors") + FieldBreak() +
                      "TS_sync_loss " + std::to_string(p.ts_sync_loss) + ", Sync_byte_error " +
                      std::to_string(p.sync_byte_error) + ", PAT_error " +
                      std::to_string(p.pat_error) + FieldBreak() + "Continuity_count_error " +
                      std::to_string(p.continuity_count_error) + ", PMT_error " +
                      std::to_string(p.pmt_error) + ", PID_error " + std::to_string(p.pid_error));
    // This line appears only when some listed PID was never seen.
    if (!report.missing_pids.empty()) {
        std::string missing;
        for (uint16_t pid : report.missing_pids)
            missing += (missing.empty() ? "" : ", ") + Hex(pid);
        text += FieldLine("listed, never seen", missing);
    }
    return text;
}

nlohmann::json TsReportJson(const TsReport& report) {
    nlohmann::json programs = nlohmann::json::array();
    for (const ProgramInfo& program : report.tables.programs) {
        nlohmann::json streams = nlohmann::json::array();
        for (const ElementaryStream& s : program.streams) {
            // kind carries the readable name beside the numeric stream_type.
            streams.push_back({{"pid", s.pid},
                               {"stream_type", s.stream_type},
                               {"kind", StreamTypeName(s.stream_type)}});
        }
        programs.push_back({{"number", program.number},
                            {"name", program.name},
                            {"provider", program.provider},
                            {"service_type", program.service_type},
                            {"pmt_pid", program.pmt_pid},
                            {"pmt_seen", program.pmt_seen},
                            {"pcr_pid", program.pcr_pid},
                            {"streams", streams}});
    }
    nlohmann::json pids = nlohmann::json::array();
    for (const PidCount& pid : report.pids) {
        pids.push_back({{"pid", pid.pid},
                        {"packets", pid.packets},
                        {"continuity_errors", pid.continuity_errors}});
    }
    return {{"packets", report.packets},
            {"leading_bytes", report.leading_bytes},
            {"skipped_bytes", report.skipped_bytes},
            {"seconds", report.seconds},
            {"bit_rate", report.bit_rate},
            {"pat_seen", report.tables.pat_seen},
            {"sdt_seen", report.tables.sdt_seen},
            {"transport_stream_id", report.tables.transport_stream_id},
            {"original_network_id", report.tables.original_network_id},
            {"programs", programs},
            {"pids", pids},
            {"missing_pids", report.missing_pids},
            {"priority1", Priority1Json(report.priority1)}};
}

}  // namespace dmbt
