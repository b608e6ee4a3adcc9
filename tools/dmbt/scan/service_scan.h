// The services of the air as a receiver learns them: each locked multiplex's
// own tables (PAT, PMTs, SDT) read from a short capture that ends as soon as
// they are all in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/dmbt/graph/channel_tune.h"
#include "tools/dmbt/graph/tuner_graph.h"
#include "tools/dmbt/session/session.h"
#include "tools/dmbt/stream/psi_report.h"

namespace dmbt {

// The SDT comes at least every 2 s on the air; a multiplex whose tables are
// not all in by then is reported with what came.
constexpr host::VirtualTime kTablesReadLimit = host::Seconds(3);

struct ScannedChannel {
    TuneOutcome tune;
    PsiTables tables;  // empty unless it locked
};

// A service asked for by its number (service id) or its name.
struct ServiceWanted {
    std::optional<uint16_t> number;
    std::string name;

    bool Any() const { return number.has_value() || !name.empty(); }
    bool Matches(uint16_t service_id, const std::string& service_name) const;
    // "service \"City News\"", "program 256".
    std::string Describe() const;
};

// The tables of the multiplex `graph` is tuned to and locked on.
PsiTables ReadChannelTables(Session& session, const TunerGraph& graph);

// Tunes each of `channels` in turn and reads the tables of those that lock;
// `before` is told each channel as it starts. With `stop_at`, the scan ends
// at the first multiplex that carries it (the graph stays tuned there). A
// signal that asks the run to stop (stop_signals.h) ends it after the
// channel under way.
std::vector<ScannedChannel> ScanServices(Session& session, const TunerGraph& graph,
                                         const std::vector<uint32_t>& channels,
                                         const std::function<void(size_t, uint32_t)>& before,
                                         const ServiceWanted& stop_at = {});

// The program of `tables` that `wanted` names, or nullptr.
const ProgramInfo* FindService(const PsiTables& tables, const ServiceWanted& wanted);

}  // namespace dmbt
