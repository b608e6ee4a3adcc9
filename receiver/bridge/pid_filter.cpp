/*
 * Parses a host table packet into a staged table and, on Apply, copies it into the table that
 * decides which PIDs pass. Load checks every field before it touches loaded_, so a refused packet
 * leaves the staged table as it was. Passes reads only active_, and PowerOn clears both tables, so
 * nothing passes until a Load and then an Apply.
 */
#include "receiver/bridge/pid_filter.h"

#include <algorithm>

namespace receiver {

namespace {
constexpr uint8_t kControlSlot = 0x20;
constexpr uint8_t kListedOnlyBase = 0x80;
constexpr uint8_t kPassAllBase = 0x81;
constexpr uint16_t kMaxPid = 0x1FFF;
}  // namespace

void PidFilter::PowerOn() {
    loaded_ = {};
    have_loaded_ = false;
    active_ = {};
}

bool PidFilter::Load(const std::vector<uint8_t>& packet) {
    if (packet.size() < 2) return false;
    const size_t count = packet[1];
    // count is packet[1] and covers the entries plus the two control bytes: for n = 3 it is 14,
    // (14 - 2) / 4 = 3, and the packet must hold 16 bytes. A count below 6 refuses an empty list.
    if (count < 6 || (count - 2) % 4 != 0 || packet.size() < count + 2) return false;
    const size_t n = (count - 2) / 4;
    if (n > kMaxPids) return false;

    PidFilterView table;
    table.applied = true;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t* entry = &packet[2 + 4 * i];
        // Each entry carries its own slot numbers, so entry 1 must read 2, low, 3, high.
        if (entry[0] != 2 * i || entry[2] != 2 * i + 1) return false;
        // Low byte first: bytes 0x11 and 0x01 give PID 0x0111.
        const uint16_t pid = static_cast<uint16_t>(entry[1] | entry[3] << 8);
        if (pid > kMaxPid) return false;
        table.pids.push_back(pid);
    }
    if (packet[2 + 4 * n] != kControlSlot) return false;
    const uint8_t control = packet[3 + 4 * n];
    // For n = 3 the step is 4, so 0x84 passes only the listed PIDs and 0x85 passes all.
    const size_t step = 2 * (n - 1);
    if (control == kListedOnlyBase + step) {
        table.pass_all = false;
    } else if (control == kPassAllBase + step) {
        table.pass_all = true;
    } else {
        return false;
    }
    loaded_ = std::move(table);
    have_loaded_ = true;
    return true;
}

void PidFilter::Apply() {
    // A copy, not a move, so a second Apply without a new Load applies the same table again.
    if (have_loaded_) active_ = loaded_;
}

bool PidFilter::Passes(uint16_t pid) const {
    if (!active_.applied) return false;
    if (active_.pass_all) return true;
    return std::find(active_.pids.begin(), active_.pids.end(), pid) != active_.pids.end();
}

}  // namespace receiver
