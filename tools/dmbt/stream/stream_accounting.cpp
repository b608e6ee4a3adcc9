#include "tools/dmbt/stream/stream_accounting.h"

#include <algorithm>
#include <cstring>

namespace dmbt {

namespace {

// Matched file bytes are let go in pieces this large, not one by one.
constexpr size_t kCompactBytes = 1 << 20;

}  // namespace

void StreamAccounting::AddRead(const uint8_t* data, size_t length) {
    if (finished_) return;
    ++account_.delivered_reads;
    account_.delivered_bytes += length;
    if (length == 0) {
        ++account_.empty_reads;
        return;
    }
    reads_.emplace_back(data, data + length);
    Match(false);
}

void StreamAccounting::AddFrame(const uint8_t* data, size_t length, bool ejected) {
    if (finished_ || length == 0) return;
    file_.insert(file_.end(), data, data + length);
    frames_.push_back({length, ejected});
    Match(false);
}

void StreamAccounting::Finish() {
    if (finished_) return;
    Match(true);
    LeaveRest();
    finished_ = true;
}

void StreamAccounting::LeaveRest() {
    for (; !reads_.empty(); reads_.pop_front()) {
        ++account_.left_reads;
        account_.left_bytes += reads_.front().size();
    }
    account_.unmatched_file_bytes += FileAvailable();
    ConsumeFile(FileAvailable());
}

void StreamAccounting::Match(bool at_end) {
    if (searching_ && !FindStart(at_end)) return;
    if (!account_.start_found) {
        LeaveRest();  // nothing can be matched: count everything as it comes
        return;
    }
    while (!reads_.empty() && MatchHead(at_end)) {
    }
}

bool StreamAccounting::FindStart(bool at_end) {
    if (FileAvailable() == 0) return false;
    const bool frame_ends_early = frames_.front().ejected;
    const size_t limit = frame_ends_early ? frames_.front().length : FileAvailable();
    const size_t candidates = std::min(reads_.size(), kStartSearchReads);
    for (size_t i = 0; i < candidates; ++i) {
        const std::vector<uint8_t>& read = reads_[i];
        const size_t n = std::min(read.size(), limit);
        // A read longer than what the file holds so far can only be judged
        // once more of the file is there.
        if (n < read.size() && !frame_ends_early && !at_end) return false;
        if (std::memcmp(read.data(), file_.data() + file_pos_, n) != 0) continue;
        for (size_t k = 0; k < i; ++k) {
            ++account_.discarded_reads;
            account_.discarded_bytes += reads_.front().size();
            reads_.pop_front();
        }
        searching_ = false;
        account_.start_found = true;
        return true;
    }
    if (candidates < kStartSearchReads && !at_end) return false;
    searching_ = false;  // never found: nothing can be matched
    return false;
}

bool StreamAccounting::MatchHead(bool at_end) {
    const std::vector<uint8_t>& read = reads_.front();
    const size_t length = read.size();
    if (FileAvailable() == 0) {
        if (!at_end) return false;
        ++account_.left_reads;
        account_.left_bytes += length;
        reads_.pop_front();
        return true;
    }

    // A frame ended early holds the start of one read (this one, or a later
    // one); otherwise the read goes on where the previous one ended.
    const bool own_frame = frames_.front().ejected && frame_pos_ == 0;
    const size_t room = own_frame ? frames_.front().length : FileAvailable();
    const size_t n = std::min(length, room);
    if (!own_frame && n < length && !at_end) return false;
    if (std::memcmp(read.data(), file_.data() + file_pos_, n) != 0) {
        ++account_.dropped_reads;
        account_.dropped_bytes += length;
        reads_.pop_front();
        return true;
    }
    ++account_.file_reads;
    account_.file_bytes += n;
    if (own_frame) {
        account_.cut_bytes += length - n;
        account_.unmatched_file_bytes += room - n;
        ConsumeFile(room);
    } else {
        account_.left_bytes += length - n;  // the rest of a read cut by the end
        ConsumeFile(n);
    }
    reads_.pop_front();
    return true;
}

void StreamAccounting::ConsumeFile(size_t bytes) {
    file_pos_ += bytes;
    frame_pos_ += bytes;
    while (!frames_.empty() && frame_pos_ >= frames_.front().length) {
        frame_pos_ -= frames_.front().length;
        frames_.pop_front();
    }
    if (file_pos_ >= kCompactBytes || file_pos_ == file_.size()) {
        file_.erase(file_.begin(), file_.begin() + static_cast<std::ptrdiff_t>(file_pos_));
        file_pos_ = 0;
    }
}

}  // namespace dmbt
