// The bridge's transport stream PID filter.
//
// Table packet (command 0x03): 0x03, 4n + 2, then for each of the n PIDs
// (1 <= n <= 16) the slot 2i, its low byte, the slot 2i + 1, its high byte, and
// finally the control slot 0x20 with the control value: 0x80 + 2(n - 1) passes
// only the listed PIDs, 0x81 + 2(n - 1) passes every PID. A table whose count
// byte, slots, PIDs (13 bits) or control value do not fit is refused; a refused
// table leaves the loaded one as it was. The loaded table takes effect when the
// host sends 0x06 0x00.
//
// Until a table is applied the filter passes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace receiver {

struct PidFilterView {
    bool applied = false;  // a table was applied since power-on
    bool pass_all = false;
    std::vector<uint16_t> pids;
};

class PidFilter {
  public:
    static constexpr size_t kMaxPids = 16;

    void PowerOn();
    // False when the table is refused.
    bool Load(const std::vector<uint8_t>& packet);
    void Apply();

    bool Passes(uint16_t pid) const;
    const PidFilterView& Active() const { return active_; }

  private:
    PidFilterView loaded_;
    bool have_loaded_ = false;
    PidFilterView active_;
};

}  // namespace receiver
