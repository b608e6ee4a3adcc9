// Holds a run's virtual time back to the wall clock, so that a player
// reading the stream gets it at its own bit rate rather than as fast as the
// machine can make it. Only the tool paces; tests never do.
#pragma once

#include <chrono>

#include "host/kernel/scheduler.h"

namespace dmbt {

class RealtimePacer {
  public:
    RealtimePacer() : start_(std::chrono::steady_clock::now()) {}
    // Waits until `elapsed` of wall time has passed since the pacer began.
    void Pace(host::VirtualTime elapsed) const;

  private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace dmbt
