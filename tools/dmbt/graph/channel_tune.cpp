/*
 * Tunes the receiver through a tuner graph and records what happened: the commit's length in
 * virtual time, the USB transfers on the command and response endpoints during it, the signal
 * reading, and where the tuner ended up. When nothing locks, it explains why from the tuner's
 * write trace and the simulated air at the frequency the tuner actually reached. TuneText and
 * TuneJson render one outcome for the terminal and for JSON.
 */
#include "tools/dmbt/graph/channel_tune.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "host/usb/usb_bus.h"
#include "receiver/air/air_interface.h"
#include "receiver/usb/endpoints.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/session/frequency.h"

namespace dmbt {

namespace {

// Counts transfers on one endpoint of this session's port that were submitted at or after start
// and completed by end, so a transfer crossing either edge is left out.
BusTraffic TrafficOf(Session& session, uint8_t endpoint, host::VirtualTime start,
                     host::VirtualTime end) {
    BusTraffic traffic;
    for (const host::usb::TraceEntry& entry :
         session.machine().usb().DataTransfers(endpoint, session.port())) {
        if (entry.submitted_ns < start || entry.time_ns > end) continue;
        ++traffic.transfers;
        traffic.bytes += entry.actual;
    }
    return traffic;
}

uint64_t Distance(uint64_t a, uint64_t b) {
    return a > b ? a - b : b - a;
}

// The synthesizer's steps are finer than 1 kHz: to the nearest kHz.
std::string Mhz(uint64_t hz) {
    // Rounds to the nearest kHz: 482000499 Hz gives 482000 kHz, and 482000500 Hz gives 482001.
    return FormatFrequency(static_cast<uint32_t>((hz + 500) / 1000));
}

// Why nothing locked, from the tuner's own record of where the driver set it
// during the commit and from the air around the receiver.
std::string ExplainNoLock(Session& session, uint32_t khz, host::VirtualTime start) {
    // Keeps the tuner write since start that is closest to the request, skipping writes of zero.
    const uint64_t requested_hz = uint64_t{khz} * 1000;
    std::optional<uint64_t> nearest;
    for (const receiver::TunerWrite& write : session.unit().Tuner().trace) {
        if (write.time_ns < start || write.frequency_hz == 0) continue;
        if (!nearest ||
            Distance(write.frequency_hz, requested_hz) < Distance(*nearest, requested_hz)) {
            nearest = write.frequency_hz;
        }
    }
    const bool in_range =
        requested_hz >= receiver::kTunerLowestHz && requested_hz <= receiver::kTunerHighestHz;
    // The driver places the tuner on whole MHz: anything further off is not a
    // tune to this frequency but the tuner parked elsewhere.
    if (!nearest || Distance(*nearest, requested_hz) >= 1000000) {
        if (!in_range) {
            return "out of the tuner's range (" + Mhz(receiver::kTunerLowestHz) + " to " +
                   Mhz(receiver::kTunerHighestHz) + "); the driver did not tune";
        }
        return "the driver did not tune the receiver there";
    }
    // Looks at the air at the tuner's actual frequency, not the requested one.
    const receiver::AirInterface air(session.unit().options().plan);
    const receiver::RfInput input = air.Receive(*nearest);
    if (!input.carrier_present) {
        return "no multiplex detected (nothing on the air within reach of " + Mhz(*nearest) + ")";
    }
    const receiver::Multiplex& mux = *input.multiplex;
    char level[64];
    std::snprintf(level, sizeof level, "%.1f dBm", input.level_dbm);
    std::string reason = "a multiplex is on the air (\"" + mux.content.name + "\" at " +
                         FormatFrequency(mux.frequency_khz) + ", " + level +
                         " at the tuner) but the demodulator did not lock";
    // An error rate of 0.25 adds "; 25% of its packets are in error".
    if (mux.error_rate > 0) {
        char errors[64];
        std::snprintf(errors, sizeof errors, "; %.0f%% of its packets are in error",
                      mux.error_rate * 100);
        reason += errors;
    }
    return reason;
}

std::string Traffic(const BusTraffic& traffic) {
    return Counted(traffic.transfers, "transfer", "transfers") + " (" +
           Counted(traffic.bytes, "byte", "bytes") + ")";
}

}  // namespace

TuneOutcome TuneChannel(Session& session, const TunerGraph& graph, uint32_t khz) {
    host::Scheduler& clock = session.machine().scheduler();
    // Clears the bus trace so TrafficOf sees only this tune's transfers.
    session.machine().usb().ClearTrace();
    TuneOutcome outcome;
    outcome.requested_khz = khz;
    // graph.Tune advances the clock through the commit and returns when it started; the clock's
    // time afterwards marks its end.
    const host::VirtualTime start = graph.Tune(khz, clock);
    const host::VirtualTime end = clock.Now();
    outcome.commit_seconds = static_cast<double>(end - start) / 1e9;
    outcome.commands = TrafficOf(session, receiver::kCommandEndpoint, start, end);
    outcome.responses = TrafficOf(session, receiver::kResponseEndpoint, start, end);

    outcome.signal = graph.ReadSignal();
    // A second reading is taken after kStatisticsSettle only on lock, so the reported figures are
    // settled ones; without lock the first reading stands.
    if (outcome.signal.locked) {
        session.Run(kStatisticsSettle);
        outcome.signal = graph.ReadSignal();
    }
    outcome.locked = outcome.signal.locked;
    // Read back from the unit's tuner, so it can differ from the request.
    outcome.tuner_khz = session.unit().Tuner().frequency_khz;
    if (outcome.locked) {
        const receiver::ReceptionView reception = session.unit().Reception();
        if (reception.multiplex) outcome.multiplex = reception.multiplex->content.name;
    } else {
        outcome.reason = ExplainNoLock(session, khz, start);
    }
    return outcome;
}

std::string NoLockMessage(const TuneOutcome& outcome) {
    return "no lock at " + std::to_string(outcome.requested_khz) + " kHz: " + outcome.reason;
}

std::string TuneText(const TuneOutcome& outcome, const std::string& indent) {
    std::string text;
    text += FieldLine("frequency", FormatFrequency(outcome.requested_khz), indent);
    text += FieldLine(
        "lock",
        outcome.locked ? "locked" + (outcome.multiplex.empty() ? std::string()
                                                               : " (\"" + outcome.multiplex + "\")")
                       : "no lock: " + outcome.reason,
        indent);
    const SignalReading& signal = outcome.signal;
    text += FieldLine("signal",
                      std::string(signal.present ? "present" : "absent") + ", strength " +
                          std::to_string(signal.strength) + "; " +
                          (signal.locked ? "locked" : "not locked") + ", quality " +
                          std::to_string(signal.quality),
                      indent);
    text += FieldLine("tuner", FormatFrequency(outcome.tuner_khz) + " (its PLL registers)", indent);
    text += FieldLine("commit", Decimal3(outcome.commit_seconds) + " s of virtual time", indent);
    text += FieldLine("bus during the commit",
                      Traffic(outcome.commands) + " on the command endpoint, " +
                          Traffic(outcome.responses) + " on the response endpoint",
                      indent);
    return text;
}

// multiplex is JSON null when no name was found, and reason appears only without lock.
nlohmann::json TuneJson(const TuneOutcome& outcome) {
    nlohmann::json json = {
        {"frequency_khz", outcome.requested_khz},
        {"locked", outcome.locked},
        {"signal",
         {{"present", outcome.signal.present},
          {"strength", outcome.signal.strength},
          {"locked", outcome.signal.locked},
          {"quality", outcome.signal.quality}}},
        {"tuner_khz", outcome.tuner_khz},
        {"commit_seconds", outcome.commit_seconds},
        {"bus",
         {{"command",
           {{"transfers", outcome.commands.transfers}, {"bytes", outcome.commands.bytes}}},
          {"response",
           {{"transfers", outcome.responses.transfers}, {"bytes", outcome.responses.bytes}}}}},
        {"multiplex",
         outcome.multiplex.empty() ? nlohmann::json() : nlohmann::json(outcome.multiplex)},
    };
    if (!outcome.locked) json["reason"] = outcome.reason;
    return json;
}

}  // namespace dmbt
