/*
 * Keeps waiting reads and queued packets in arrival order: Drain pairs them until either runs out,
 * and Answer serves the oldest read with a given packet cut to that read's length.
 */
#include "receiver/usb/in_endpoint.h"

#include <algorithm>

namespace receiver {

// Only the first read with this id is removed. The result tells callers whether anything changed,
// so they re-serve only then.
bool InEndpoint::CancelRead(uint64_t transfer_id) {
    auto it = std::find_if(reads_.begin(), reads_.end(), [transfer_id](const Read& read) {
        return read.transfer_id == transfer_id;
    });
    if (it == reads_.end()) return false;
    reads_.erase(it);
    return true;
}

// A read must be waiting, since front() on an empty deque is undefined; callers check HasRead
// first. A 64-byte packet for an 8-byte read keeps its first 8 bytes and drops the rest.
InEndpoint::Delivery InEndpoint::Answer(std::vector<uint8_t> packet) {
    const Read read = reads_.front();
    reads_.pop_front();
    if (packet.size() > read.length) packet.resize(read.length);
    return {read.transfer_id, std::move(packet)};
}

std::vector<InEndpoint::Delivery> InEndpoint::Drain() {
    std::vector<Delivery> out;
    while (!reads_.empty() && !packets_.empty()) {
        std::vector<uint8_t> packet = std::move(packets_.front());
        packets_.pop_front();
        out.push_back(Answer(std::move(packet)));
    }
    return out;
}

}  // namespace receiver
