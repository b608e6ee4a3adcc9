/*
 * Sleeps until start_ plus elapsed; a time already past returns at once.
 */
#include "tools/dmbt/stream/realtime_pacer.h"

#include <thread>

namespace dmbt {

void RealtimePacer::Pace(host::VirtualTime elapsed) const {
    std::this_thread::sleep_until(start_ + std::chrono::nanoseconds(elapsed));
}

}  // namespace dmbt
