/*
 * Keeps `depth` reads circulating on one endpoint of a FakePort. The constructor takes over the
 * port's completion hook; Completed stores each read's data and schedules a zero-delay event that
 * submits a replacement, so the new read goes out on the next event run rather than inside the
 * completion. Stop withdraws the reads still out, and the destructor stops and releases the hook.
 */
#include "tests/receiver/stream_reader.h"

#include <gtest/gtest.h>

namespace receiver_test {

StreamReader::StreamReader(FakePort& port, Options options) : port_(port), options_(options) {
    port_.OnComplete([this](uint64_t id, const host::usb::TransferResult& result) {
        // Completions of transfers this reader did not submit, or that Stop withdrew, are ignored.
        if (outstanding_.count(id) != 0) Completed(id, result);
    });
}

StreamReader::~StreamReader() {
    Stop();
    port_.OnComplete(nullptr);
}

void StreamReader::Start() {
    running_ = true;
    for (int i = 0; i < options_.depth; ++i) Submit();
}

void StreamReader::Stop() {
    running_ = false;
    // Iterates a copy so the set may change during cancellation without disturbing the loop.
    const std::set<uint64_t> out = outstanding_;
    for (uint64_t id : out) port_.CancelTransfer(id);
    outstanding_.clear();
}

void StreamReader::Submit() {
    // After a stop or with no device, the read is not replaced and the circle ends.
    if (!running_ || port_.device() == nullptr) return;
    // The id is known only once Submit returns, and a read the FIFO can fill
    // completes inside it: the id that comes next is noted first.
    const uint64_t expected = port_.NextTransferId();
    outstanding_.insert(expected);
    const uint64_t id =
        options_.isochronous
            ? port_.SubmitIsochronousIn(options_.endpoint, options_.packets, options_.slot)
            : port_.SubmitIn(options_.endpoint, options_.length);
    EXPECT_EQ(id, expected);
}

void StreamReader::Completed(uint64_t id, const host::usb::TransferResult& result) {
    outstanding_.erase(id);
    EXPECT_EQ(result.status, host::usb::TransferStatus::Success);
    bytes_.insert(bytes_.end(), result.in_data.begin(), result.in_data.end());
    completed_.push_back({id, port_.NowNs(), result.in_data.size(), result.iso});
    port_.Schedule(
        0, [this] { Submit(); }, "reader: read again");
}

}  // namespace receiver_test
