// A seeded random walk over one receiver's life: plug, filter open, tune,
// stream, pin close, power D3/D0, Stop/Start, surprise removal and re-plug.
// Each step is picked among those that make sense in the state the walk is
// in; after each, the verifier's findings so far are looked at, and a short
// stream is checked against the receiver's record of what it sent. The same
// seed walks the same steps, so a failure at step N replays with
// `--cycles N --seed S`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/dmbt/session.h"

namespace dmbt {

struct SoakOptions {
    uint64_t cycles = 100;
    uint64_t seed = 1;
    // After each step: the steps done so far.
    std::function<void(uint64_t)> progress;
};

struct SoakResult {
    uint64_t cycles = 0;  // steps done, the failing one included
    double virtual_seconds = 0;
    uint64_t plugs = 0;
    uint64_t tunes = 0;
    uint64_t locks = 0;
    uint64_t streams = 0;
    uint64_t stream_bytes = 0;
    uint64_t removals = 0;    // surprise removals
    uint64_t faults = 0;      // steps whose check failed, and verifier findings
    std::string failed_step;  // e.g. "tune 482.000 MHz"; empty when clean
    std::string failure;      // what went wrong there
};

// Walks `options.cycles` steps on `session`'s receiver, stopping at the first
// step that fails. The session is left for the caller to shut down.
SoakResult RunSoakWalk(Session& session, const SoakOptions& options);

}  // namespace dmbt
