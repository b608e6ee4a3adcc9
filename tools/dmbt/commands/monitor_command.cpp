/*
 * Tunes one channel and streams it for a number of virtual seconds, printing one line per second
 * with the lock, signal, demodulator counters, bit rate and continuity errors. The stream goes
 * into a DiscardOutput. The per-slice callback given to CaptureStream reads the signal and
 * reception counters at each whole second, and turns the running TsAnalysis totals into per-second
 * differences. Samples are printed as they arrive and collected for the JSON; the final Result
 * carries only the verifier's text. An optional RealtimePacer ties virtual time to the wall clock.
 */
#include "tools/dmbt/commands/monitor_command.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "tools/dmbt/graph/channel_tune.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/session/bring_up.h"
#include "tools/dmbt/session/frequency.h"
#include "tools/dmbt/stream/realtime_pacer.h"
#include "tools/dmbt/stream/stream_capture.h"
#include "tools/dmbt/stream/stream_output.h"

namespace dmbt {

namespace {

constexpr int kDefaultSeconds = 10;
// One day of virtual time is the longest --seconds accepts.
constexpr int kMostSeconds = 24 * 3600;

struct MonitorArgs {
    uint32_t khz = 0;
    int seconds = kDefaultSeconds;
    bool realtime = false;
};

// One second of the stream as the monitor reports it.
struct MonitorSample {
    int second = 0;
    SignalReading signal;
    uint32_t demod_packets = 0;  // the demodulator's own counters
    uint32_t demod_errors = 0;
    double bit_rate = 0;             // of the packets that arrived in that second
    uint64_t continuity_errors = 0;  // in that second
    uint64_t continuity_total = 0;
};

std::string SampleLine(const MonitorSample& s) {
    // snprintf cuts a line that is longer than the buffer instead of writing past it.
    char line[256];
    std::snprintf(line, sizeof line,
                  "%4d s | %s | signal %3u | quality %3u | demod packets %10u errors %8u | "
                  "%7.3f Mbit/s | cc errors %llu (%llu in all)",
                  s.second, s.signal.locked ? "lock   " : "no lock", s.signal.strength,
                  s.signal.quality, s.demod_packets, s.demod_errors, s.bit_rate / 1e6,
                  static_cast<unsigned long long>(s.continuity_errors),
                  static_cast<unsigned long long>(s.continuity_total));
    return line;
}

nlohmann::json SampleJson(const MonitorSample& s) {
    return {{"second", s.second},
            {"locked", s.signal.locked},
            {"present", s.signal.present},
            {"strength", s.signal.strength},
            {"quality", s.signal.quality},
            {"demodulator_packets", s.demod_packets},
            {"demodulator_errors", s.demod_errors},
            {"bit_rate", s.bit_rate},
            {"continuity_errors", s.continuity_errors},
            {"continuity_errors_total", s.continuity_total}};
}

int RunMonitor(Invocation& run, const MonitorArgs& args) {
    Session session(run.options.session);
    BringUp(session, run.output);
    run.output.Progress("Tuning to " + FormatFrequency(args.khz) + "...");

    TuneOutcome tune;
    nlohmann::json samples = nlohmann::json::array();
    std::string failure;
    {
        // The graph lives only in this block, so it is destroyed before Shutdown.
        TunerGraph graph(session.device());
        tune = TuneChannel(session, graph, args.khz);
        if (tune.locked) {
            run.output.ResultLine("Monitoring " + FormatFrequency(args.khz) + " (\"" +
                                  tune.multiplex + "\") for " + std::to_string(args.seconds) +
                                  " s of virtual time:");
            std::optional<RealtimePacer> pacer;
            // The pacer exists only with --realtime, and it is called on every slice, not just at
            // whole seconds.
            if (args.realtime) pacer.emplace();
            DiscardOutput nowhere;
            CaptureOptions options;
            options.output = &nowhere;
            options.duration = host::Seconds(static_cast<uint64_t>(args.seconds));
            // The TsAnalysis counts are running totals. These hold the totals at the previous
            // sample, so each line reports the difference for one second.
            uint64_t bytes_before = 0, errors_before = 0;
            options.on_slice = [&](host::VirtualTime elapsed, const TsAnalysis& analysis) {
                if (pacer) pacer->Pace(elapsed);
                // Only a slice that ends exactly on a whole second produces a sample; other slices
                // are only paced.
                if (elapsed % host::Seconds(1) != 0) return true;
                MonitorSample sample;
                sample.second = static_cast<int>(elapsed / host::Seconds(1));
                sample.signal = graph.ReadSignal();
                const receiver::ReceptionView reception = session.unit().Reception();
                sample.demod_packets = reception.counters.packets;
                sample.demod_errors = reception.counters.errors;
                const uint64_t bytes = analysis.packets() * kTsPacketSize;
                // E.g. packets rising from 10000 to 25000 between two samples give 15000 ×
                // kTsPacketSize × 8 bits for that second. The first sample counts from zero.
                sample.bit_rate = static_cast<double>((bytes - bytes_before) * 8);
                bytes_before = bytes;
                sample.continuity_total = analysis.continuity_errors();
                // E.g. totals of 3 and then 5 give 2 continuity errors for the second.
                sample.continuity_errors = sample.continuity_total - errors_before;
                errors_before = sample.continuity_total;
                run.output.ResultLine(SampleLine(sample));
                samples.push_back(SampleJson(sample));
                return true;
            };
            CaptureStream(session, graph, options);
        } else {
            // Without a lock nothing is streamed, and samples stays empty.
            failure = NoLockMessage(tune);
        }
    }
    const std::vector<std::string> problems = session.Shutdown();
    // A failed tune takes precedence over what the verifier found.
    if (failure.empty()) failure = VerifierFailure(problems);
    nlohmann::json json = {{"tune", TuneJson(tune)},
                           {"samples", samples},
                           {"verifier", problems},
                           {"ok", failure.empty()}};
    return run.output.Result(VerifierText(problems), json, failure);
}

}  // namespace

void AddMonitorCommand(CommandSet& commands) {
    auto args = std::make_shared<MonitorArgs>();
    CLI::App& command = commands.Add(
        "monitor",
        "tune and stream, printing the lock, signal, demodulator counters, bit rate and "
        "continuity errors once per virtual second (as femon does)",
        [args](Invocation& run) { return RunMonitor(run, *args); });
    AddFrequencyOption(command, "FREQ", args->khz, "the channel: kHz, or with a unit (474MHz)")
        ->required();
    command.add_option("--seconds", args->seconds, "how long, in seconds of virtual time")
        ->check(CLI::Range(1, kMostSeconds))
        ->capture_default_str();
    command.add_flag("--realtime", args->realtime, "pace virtual time to the wall clock");
}

}  // namespace dmbt
