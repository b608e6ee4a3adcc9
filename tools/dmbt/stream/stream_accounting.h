// Where the bytes of a capture went: every read the receiver completed on
// its stream endpoint (its record of them) set against the frames that
// reached the file, in order.
//
// The driver throws away the first completions after each stream start; the
// reads before the one the file begins with are counted as discarded. After
// that each read is found in the file where the previous one ended: a read
// whose bytes are not there was dropped on the way (the driver's ring had no
// room for it), and the file goes on with a later read. A frame ended early by
// the driver (isochronous reads: one frame per read) holds the start of one
// read; what did not fit is counted as cut. Reads not in the file when the
// stream stopped were left in the driver's ring, short of a whole frame, or
// still on their way.
//
// So: delivered = discarded + in the file + dropped + cut + left, in bytes;
// the reads are counted the same way, apart from the empty ones.
//
// Reads and frames are fed as they come, in slices of a run; both are kept
// only until they are matched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace dmbt {

// Reads that may come before the file's first byte: two discarded by the
// driver, and some room for reads already on their way when the stream
// started.
constexpr size_t kStartSearchReads = 8;

struct StreamAccount {
    uint64_t delivered_reads = 0, delivered_bytes = 0;
    uint64_t empty_reads = 0;  // completed without data: nothing to account for
    uint64_t discarded_reads = 0, discarded_bytes = 0;
    uint64_t file_reads = 0,
             file_bytes = 0;  // reads found in the file (a read cut by the end counts)
    uint64_t dropped_reads = 0, dropped_bytes = 0;
    uint64_t cut_bytes = 0;
    uint64_t left_reads = 0, left_bytes = 0;
    // The file's first bytes are in none of the first reads: nothing is matched.
    bool start_found = false;
    uint64_t unmatched_file_bytes = 0;  // in the file but in no read
};

class StreamAccounting {
  public:
    // One read the receiver completed, in completion order (empty ones too).
    void AddRead(const uint8_t* data, size_t length);
    // One frame that reached the file; `ejected`: ended early by the driver.
    void AddFrame(const uint8_t* data, size_t length, bool ejected);
    // No more reads or frames.
    void Finish();
    const StreamAccount& account() const { return account_; }

  private:
    struct Frame {
        size_t length;
        bool ejected;
    };

    void Match(bool at_end);
    bool FindStart(bool at_end);
    // Matches the read at the head; false when it has to wait for more file.
    bool MatchHead(bool at_end);
    size_t FileAvailable() const { return file_.size() - file_pos_; }
    void ConsumeFile(size_t bytes);
    // Every read still kept is left, every file byte unmatched.
    void LeaveRest();

    std::deque<std::vector<uint8_t>> reads_;
    std::vector<uint8_t> file_;  // unmatched file bytes from file_pos_ on
    size_t file_pos_ = 0;
    std::deque<Frame> frames_;  // the frames file_ holds, the first one from frame_pos_
    size_t frame_pos_ = 0;
    bool searching_ = true;
    bool finished_ = false;
    StreamAccount account_;
};

}  // namespace dmbt
