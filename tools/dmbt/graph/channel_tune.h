// One tune as the TV stack does it (tuner_graph.h), and what the receiver and
// the bus show of it: the lock, the statistics the nodes report, the virtual
// time the commit took, the command traffic it caused, where the tuner's
// synthesizer ended up, and, when nothing locked, why, in the receiver's
// terms (nothing on the air there, out of the tuner's range...).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/dmbt/graph/tuner_graph.h"
#include "tools/dmbt/session/session.h"

namespace dmbt {

// The driver takes its signal figures from the fifth status report after the
// stream starts again, and the bridge reports every 100 ms: after a lock the
// statistics are read once this much virtual time has passed.
constexpr host::VirtualTime kStatisticsSettle = host::Seconds(1);

struct BusTraffic {
    uint32_t transfers = 0;
    uint64_t bytes = 0;
};

struct TuneOutcome {
    uint32_t requested_khz = 0;
    bool locked = false;  // the demodulator node's word
    SignalReading signal;
    double commit_seconds = 0;  // virtual time from the commit's start to its end
    BusTraffic commands;        // on the command endpoint during the commit
    BusTraffic responses;       // on the response endpoint during the commit
    uint32_t tuner_khz = 0;     // the synthesizer's frequency, from the tuner's PLL registers
    std::string multiplex;      // the service name of what locked
    std::string reason;         // why it did not lock
};

// Tunes `graph` to `khz` and gathers the outcome. The bus trace before the
// tune is let go: a long session keeps only what the next tune needs.
TuneOutcome TuneChannel(Session& session, const TunerGraph& graph, uint32_t khz);

// "no lock at 554000 kHz: no multiplex detected (nothing on the air within
// reach of 554.000 MHz)".
std::string NoLockMessage(const TuneOutcome& outcome);

// The outcome's lines of text, each with `indent`, and its JSON object.
std::string TuneText(const TuneOutcome& outcome, const std::string& indent);
nlohmann::json TuneJson(const TuneOutcome& outcome);

}  // namespace dmbt
