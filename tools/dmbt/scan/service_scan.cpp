/*
 * Reads the program tables of whatever multiplex is tuned and walks a list of channels gathering
 * each one's tune outcome and tables. ReadChannelTables runs a capture whose stream goes to a
 * discarding output and keeps only the tables it found. ScanServices tunes each channel and reads
 * tables only after a lock, then checks for the wanted service and for a stop request. FindService
 * and ServiceWanted pick a program by number, by name or by both.
 */
#include "tools/dmbt/scan/service_scan.h"

#include "tools/dmbt/session/stop_signals.h"
#include "tools/dmbt/stream/stream_capture.h"
#include "tools/dmbt/stream/stream_output.h"

namespace dmbt {

// Every criterion that is set must agree. With neither set, Any() is false and nothing matches;
// number 256 alone matches program 256 under any name.
bool ServiceWanted::Matches(uint16_t service_id, const std::string& service_name) const {
    if (number.has_value() && *number != service_id) return false;
    if (!name.empty() && name != service_name) return false;
    return Any();
}

std::string ServiceWanted::Describe() const {
    // When both are set, the name wins: number 256 with name "City News" reads service "City
    // News".
    if (!name.empty()) return "service \"" + name + "\"";
    return number.has_value() ? "program " + std::to_string(*number) : "no service";
}

PsiTables ReadChannelTables(Session& session, const TunerGraph& graph) {
    DiscardOutput nowhere;
    CaptureOptions options;
    options.output = &nowhere;
    options.duration = kTablesReadLimit;
    // Returning false once every table is in ends the capture early; otherwise it runs for
    // kTablesReadLimit.
    options.on_slice = [](host::VirtualTime, const TsAnalysis& analysis) {
        return !analysis.tables().Complete();
    };
    return CaptureStream(session, graph, options).stream.tables;
}

const ProgramInfo* FindService(const PsiTables& tables, const ServiceWanted& wanted) {
    // The first match in table order wins; the pointer points into `tables` and is only good while
    // they live.
    for (const ProgramInfo& program : tables.programs) {
        if (wanted.Matches(program.number, program.name)) return &program;
    }
    return nullptr;
}

std::vector<ScannedChannel> ScanServices(Session& session, const TunerGraph& graph,
                                         const std::vector<uint32_t>& channels,
                                         const std::function<void(size_t, uint32_t)>& before,
                                         const ServiceWanted& stop_at) {
    std::vector<ScannedChannel> scanned;
    for (uint32_t khz : channels) {
        if (before) before(scanned.size(), khz);
        ScannedChannel channel;
        channel.tune = TuneChannel(session, graph, khz);
        // A channel that did not lock keeps default, empty tables.
        if (channel.tune.locked) channel.tables = ReadChannelTables(session, graph);
        scanned.push_back(channel);
        // This runs after push_back, so the multiplex carrying the service is the last entry, and
        // no later TuneChannel moves the graph off it.
        if (stop_at.Any() && FindService(channel.tables, stop_at) != nullptr) break;
        // Checked only between channels, so a channel already under way is finished and kept.
        if (StopRequested() != 0) break;
    }
    return scanned;
}

}  // namespace dmbt
