// A seeded random walk over the lives of one to four receivers on one
// machine: plug, filter open, tune, stream, PID filter changes, pin close,
// power D3/D0, Stop/Start, surprise removal and re-plug. Each step picks a
// receiver, then a step among those that make sense in the state that
// receiver is in; after each, the verifier's findings so far are looked at,
// and a short stream is checked against its own receiver's record of what it
// sent. The same seed and receiver count walk the same steps, so a failure at
// step N replays with `--cycles N --seed S --receivers K`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/dmbt/session/session.h"

namespace dmbt {

// A walk drives at most this many receivers at once.
constexpr size_t kMostSoakReceivers = 4;

struct SoakOptions {
    uint64_t cycles = 100;
    uint64_t seed = 1;
    // Receivers on the machine (1 to kMostSoakReceivers): the session's own,
    // and others the walk adds of other variants.
    size_t receivers = 1;
    // After each step: the steps done so far.
    std::function<void(uint64_t)> progress;
};

// What the steps did, for one receiver or for all of them.
struct SoakCounts {
    int variant = 0;  // of the receiver; 0 in the totals
    uint64_t plugs = 0;
    uint64_t tunes = 0;
    uint64_t locks = 0;
    uint64_t streams = 0;
    uint64_t stream_bytes = 0;
    uint64_t pid_changes = 0;  // PID filter changes through the filter's node
    uint64_t removals = 0;     // surprise removals

    void Add(const SoakCounts& other);
};

struct SoakResult {
    uint64_t cycles = 0;  // steps done, the failing one included
    double virtual_seconds = 0;
    SoakCounts totals;
    std::vector<SoakCounts> receivers;  // by receiver, the session's first
    uint64_t faults = 0;                // steps whose check failed, and verifier findings
    // e.g. "tune 482.000 MHz", with "receiver 2: " before it on a machine of
    // several; empty when clean.
    std::string failed_step;
    std::string failure;  // what went wrong there
};

// Walks `options.cycles` steps on `session`'s receivers, stopping at the
// first step that fails; receivers are added to the session up to
// `options.receivers`. The session is left for the caller to shut down.
SoakResult RunSoakWalk(Session& session, const SoakOptions& options);

}  // namespace dmbt
