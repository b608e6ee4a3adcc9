// What a broadcast engineer's analyser says of a transport stream: the
// tables it carries (psi_report.h), packets and continuity errors per PID,
// its bit rate, and the first-priority checks of ETSI TR 101 290:
//
//   TS_sync_loss            sync lost: two or more packets in a row without
//                           the sync byte (found again after five in a row)
//   Sync_byte_error         a packet in step whose first byte is not 0x47
//   PAT_error               PID 0 without a PAT section start for more than
//                           0.5 s, another table on PID 0, or PID 0 scrambled
//   Continuity_count_error  a counter out of order, a packet lost, or one
//                           repeated more than once
//   PMT_error               a PMT PID the PAT lists without a PMT section
//                           start for more than 0.5 s, or scrambled
//   PID_error               a PID a PMT lists absent for more than
//                           kPidTimeout
//
// Bytes are fed as they arrive, each piece with the virtual time it spans,
// so that a packet's time is where it lies between them. Only look-ahead
// for the sync search is kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/dmbt/stream/psi_report.h"

namespace dmbt {

using receiver::kTsPacketSize;
using receiver::kTsSyncByte;
// Sync is found after this many sync bytes in a row, and lost after this many
// packets in a row without one.
constexpr int kSyncAcquirePackets = 5;
constexpr int kSyncLosePackets = 2;
constexpr double kPsiRepeatLimit = 0.5;  // seconds, for the PAT and each PMT
constexpr double kPidTimeout = 1.0;      // seconds, for the PIDs a PMT lists

struct PidCount {
    uint16_t pid = 0;
    uint64_t packets = 0;
    uint64_t continuity_errors = 0;
};

struct Priority1Counts {
    uint64_t ts_sync_loss = 0;
    uint64_t sync_byte_error = 0;
    uint64_t pat_error = 0;
    uint64_t continuity_count_error = 0;
    uint64_t pmt_error = 0;
    uint64_t pid_error = 0;

    uint64_t Total() const;
};

struct TsReport {
    uint64_t packets = 0;        // in step, analysed
    uint64_t leading_bytes = 0;  // before the sync was first found
    uint64_t skipped_bytes = 0;  // while sync was searched for again, and a cut last packet
    double seconds = 0;          // from the first packet's time to the end
    // The bytes after the first piece over the time from its end to the last
    // piece's end: a rate that no wait before the stream started lowers.
    double bit_rate = 0;
    std::vector<PidCount> pids;          // those seen, by PID
    std::vector<uint16_t> missing_pids;  // listed by a PMT, never seen
    Priority1Counts priority1;
    PsiTables tables;
};

class TsAnalysis {
  public:
    // `data` arrived spread evenly over the virtual time `from`..`to` (seconds).
    void Feed(const uint8_t* data, size_t length, double from, double to);
    // The stream ends at `end` (seconds): absences up to then are judged.
    void Finish(double end);

    TsReport Report() const;
    // Running totals, for a report as the stream goes.
    uint64_t packets() const { return packets_; }
    uint64_t continuity_errors() const { return priority1_.continuity_count_error; }
    const Priority1Counts& priority1() const { return priority1_; }
    const PsiTables& tables() const { return psi_.tables(); }

  private:
    struct Piece {
        uint64_t end;  // stream offset just past it
        double from, to;
        uint64_t length;
    };
    struct PidState {
        uint64_t packets = 0;
        uint64_t continuity_errors = 0;
        int last_cc = -1;
        bool last_had_payload = false;
        bool repeated = false;
    };

    void Scan(bool at_end);
    bool SyncAt(size_t pos, bool at_end) const;
    void Consume(size_t bytes);
    double TimeAt(uint64_t offset) const;
    void Analyse(const uint8_t* packet, double time);
    void Continuity(PidState& state, const uint8_t* packet);
    void TableStart(uint16_t pid, const uint8_t* packet, double time);
    void FollowTables(double time);
    void Absence(std::map<uint16_t, double>& last, double time, double limit, uint64_t& count);

    std::vector<uint8_t> pending_;
    uint64_t pending_offset_ = 0;  // stream offset of pending_[0]
    std::deque<Piece> pieces_;
    uint64_t fed_ = 0;
    bool ever_synced_ = false;
    bool in_sync_ = false;
    int bad_run_ = 0;
    bool finished_ = false;
    double first_time_ = -1;
    double first_piece_end_ = -1;
    double last_piece_end_ = -1;
    uint64_t bytes_after_first_ = 0;
    double end_time_ = 0;

    uint64_t packets_ = 0;
    uint64_t leading_bytes_ = 0;
    uint64_t skipped_bytes_ = 0;
    std::map<uint16_t, PidState> pids_;
    Priority1Counts priority1_;
    PsiReader psi_;
    // When each PSI PID last started its table, and each listed PID was last
    // seen (from when it was first listed).
    double pat_last_ = -1;
    std::map<uint16_t, double> pmt_last_;
    std::map<uint16_t, double> es_last_;
};

std::string TsReportText(const TsReport& report);
nlohmann::json TsReportJson(const TsReport& report);

}  // namespace dmbt
