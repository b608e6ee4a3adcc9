/*
 * Runs the capture subcommand end to end. After the arguments are checked, the channel comes from
 * FREQ, from a channel file entry, or from a band scan for the wanted service. The output sinks (a
 * file, standard output, UDP) are joined in a TeeOutput before the machine starts. Once tuned and
 * locked, the stream is captured for the requested virtual seconds, optionally paced to the wall
 * clock, and the report adds the stream analysis and the service lookup. A signal ends the run
 * early but still gives a report, and it decides both the exit status and whether the file is
 * committed.
 */
#include "tools/dmbt/commands/capture_command.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "tools/dmbt/graph/channel_tune.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/report/output_file.h"
#include "tools/dmbt/report/progress_bar.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/scan/channel_file.h"
#include "tools/dmbt/scan/scan_raster.h"
#include "tools/dmbt/scan/service_scan.h"
#include "tools/dmbt/session/bring_up.h"
#include "tools/dmbt/session/frequency.h"
#include "tools/dmbt/session/input_file.h"
#include "tools/dmbt/session/stop_signals.h"
#include "tools/dmbt/stream/capture_report.h"
#include "tools/dmbt/stream/realtime_pacer.h"
#include "tools/dmbt/stream/stream_output.h"
#include "tools/dmbt/stream/ts_analysis.h"

namespace dmbt {

namespace {

constexpr int kDefaultSeconds = 10;
constexpr int kMostSeconds = 24 * 3600;
// An --output of "-" sends the stream to standard output instead of a file.
constexpr char kStdoutPath[] = "-";

struct CaptureArgs {
    // khz is 0 when FREQ was not given; a service then has to be found from the channel file or by
    // scanning.
    uint32_t khz = 0;
    std::string path;
    int seconds = kDefaultSeconds;
    std::string udp;
    bool realtime = false;
    std::optional<uint16_t> program;
    std::string service;
    std::string channels;
};

std::string Megabytes(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

ServiceWanted Wanted(const CaptureArgs& args) {
    ServiceWanted wanted;
    wanted.number = args.program;
    wanted.name = args.service;
    return wanted;
}

// Enforces rules the options can't express alone: --channels needs a service to look up, FREQ may
// be left out only when a service is asked for, and at least one of --output and --udp is needed.
// For example, --service X --udp host:port passes and leads to a band scan.
void CheckArgs(const CaptureArgs& args) {
    const bool service = args.program.has_value() || !args.service.empty();
    if (!args.channels.empty() && !service) {
        throw UsageError("--channels: give --service or --program to look up in it");
    }
    if (args.khz == 0 && !service) {
        throw UsageError("FREQ is required (or --program or --service)");
    }
    if (args.path.empty() && args.udp.empty()) {
        throw UsageError(
            "--output is required (FILE.ts, or - for standard output), or --udp HOST:PORT");
    }
}

// The channel the channel file gives the wanted service; 0 when FREQ was given.
uint32_t ChannelFromFile(const CaptureArgs& args) {
    const ServiceWanted wanted = Wanted(args);
    // The first entry that matches wins; no match is a usage error, and no scan follows it.
    for (const ChannelEntry& entry : LoadChannelFile(args.channels)) {
        if (wanted.Matches(entry.service_id, entry.name)) return entry.frequency_khz;
    }
    throw UsageError("--channels: " + args.channels + ": no entry for " + wanted.Describe());
}

// The band scanned until a multiplex's tables name `wanted`: the tune that
// found it, or one that did not lock with `not_found` saying why.
TuneOutcome SearchBand(Output& output, Session& session, const TunerGraph& graph,
                       const ServiceWanted& wanted, std::string& not_found) {
    output.Progress("Looking for " + wanted.Describe() + "...");
    const std::vector<uint32_t> channels = ScanChannels(kScanFromKhz, kScanToKhz, kScanStepKhz);
    ProgressBar bar(output, channels.size());
    const std::vector<ScannedChannel> scanned = ScanServices(
        session, graph, channels,
        [&](size_t done, uint32_t at) { bar.Update(done, FormatFrequency(at)); }, wanted);
    bar.Finish();
    // Only the last scanned channel is checked for the service; a miss returns a
    // default-constructed TuneOutcome with not_found filled in.
    if (FindService(scanned.back().tables, wanted) != nullptr) return scanned.back().tune;
    not_found = wanted.Describe() + " is on none of the " +
                Counted(channels.size(), "channel", "channels") + " from " +
                FormatFrequency(channels.front()) + " to " + FormatFrequency(channels.back());
    return {};
}

int RunCapture(Invocation& run, const CaptureArgs& args) {
    // Usage errors are raised here, before any file is opened or the machine is started.
    CheckArgs(args);
    // Before the channel file is read: a run never writes over what it reads.
    RefuseOneFileTwice(run.options.session,
                       {{"--output", args.path}, {"--channels", args.channels}});
    const ServiceWanted wanted = Wanted(args);
    uint32_t khz = args.khz;
    // FREQ, when given, wins over the channel file.
    if (khz == 0 && !args.channels.empty()) khz = ChannelFromFile(args);

    // Every sink is checked before the machine starts.
    std::optional<OutputFile> file;
    TeeOutput sinks;
    // Standard output and a file exclude each other, since both come from --output; UDP adds to
    // either.
    if (args.path == kStdoutPath) {
        sinks.Add(std::make_unique<PipeOutput>(run.output.TakeStdout()));
    } else if (!args.path.empty()) {
        // The OutputFile is made here, outside the session block, so it can still be committed or
        // left alone after the session is gone.
        file.emplace("--output", args.path);
        sinks.Add(std::make_unique<FileOutput>(*file));
    }
    if (!args.udp.empty()) sinks.Add(std::make_unique<UdpOutput>(args.udp));

    // From here a signal stops the run at its next step instead of ending the
    // process: the graph is stopped, what was written kept, the report printed.
    StopOnSignals stop_on_signals;
    Session session(run.options.session);
    BringUp(session, run.output);

    TuneOutcome tune;
    CaptureResult capture;
    bool captured = false;
    std::string not_found;
    {
        // The graph lives only in this block, so it is gone before Shutdown runs.
        TunerGraph graph(session.device());
        if (khz == 0) {
            // khz is still 0 only when neither FREQ nor a channel file gave one.
            tune = SearchBand(run.output, session, graph, wanted, not_found);
        } else {
            run.output.Progress("Tuning to " + FormatFrequency(khz) + "...");
            tune = TuneChannel(session, graph, khz);
        }
        // A signal during tuning or the scan stops the run here; captured then stays false and the
        // report says the run was interrupted before the capture.
        if (tune.locked && StopRequested() == 0) {
            run.output.Progress("Capturing " + std::to_string(args.seconds) +
                                " s of virtual time to " + sinks.Describe() + "...");
            ProgressBar bar(run.output, static_cast<size_t>(args.seconds));
            std::optional<RealtimePacer> pacer;
            if (args.realtime) pacer.emplace();
            CaptureOptions options;
            options.path = sinks.Describe();
            options.output = &sinks;
            options.duration = host::Seconds(static_cast<uint64_t>(args.seconds));
            options.progress = [&](host::VirtualTime elapsed, uint64_t bytes) {
                bar.Update(static_cast<size_t>(elapsed / host::Seconds(1)),
                           FormatFrequency(tune.requested_khz) + " " + Megabytes(bytes));
                // The pacer is driven from the progress callback with the elapsed virtual time.
                if (pacer) pacer->Pace(elapsed);
            };
            capture = CaptureStream(session, graph, options);
            captured = true;
        }
    }
    const std::vector<std::string> problems = session.Shutdown();
    // Read after shutdown, so a signal that arrived at any point of the run is seen; 0 means none.
    const int stopped = StopRequested();

    std::string text = "Tune:\n" + TuneText(tune, "  ");
    nlohmann::json json = {{"tune", TuneJson(tune)}};
    std::string failure;
    // With nothing captured, an interruption is reported first, then a failed band search, then
    // the tune's failure to lock.
    if (!captured) {
        if (stopped != 0) {
            failure = "interrupted by " + SignalName(stopped) + " before the capture began";
        } else {
            failure = not_found.empty() ? NoLockMessage(tune) : not_found;
        }
        failure += "; nothing captured";
    } else {
        failure = CaptureFailure(capture);
        text += "\nCapture:\n" + CaptureText(capture);
        text += "\nStream:\n" + TsReportText(capture.stream);
        json["capture"] = CaptureJson(capture);
        json["stream"] = TsReportJson(capture.stream);
        // A capture cut short may end before the tables that name the service.
        if (failure.empty() && wanted.Any() && stopped == 0) {
            const ProgramInfo* program = FindService(capture.stream.tables, wanted);
            if (program == nullptr) {
                failure = wanted.Describe() + " is not in the stream at " +
                          FormatFrequency(tune.requested_khz);
            } else {
                json["service"] = {{"number", program->number}, {"name", program->name}};
            }
        }
        if (stopped != 0) {
            // The interruption leads the message, with any earlier failure after it.
            failure = "interrupted by " + SignalName(stopped) + " after " +
                      Decimal3(capture.seconds) + " s of virtual time" +
                      (failure.empty() ? "" : "; " + failure);
        }
    }
    // What was captured whole replaces the file, up to where a signal cut it
    // short; a capture that failed leaves it as it was. The verifier's
    // findings are the driver's, not the file's.
    if (file && capture.bytes > 0) {
        // A capture with no failure is committed. So is one cut short by a signal, as long as
        // nothing failed to write, whatever else the failure says. Otherwise, unless the file is
        // direct, the report adds that it was left as it was.
        if (failure.empty() || (stopped != 0 && capture.write_error.empty())) {
            if (!file->Commit()) failure += (failure.empty() ? "" : "; ") + file->Failure();
        } else if (!file->direct()) {
            failure += "; " + file->path() + " left as it was";
        }
    }
    // Verifier problems only fill an otherwise empty failure.
    if (failure.empty()) failure = VerifierFailure(problems);
    json["verifier"] = problems;
    json["ok"] = failure.empty();
    return run.output.Result(text + VerifierText(problems), json, failure,
                             stopped != 0 ? ExitStatusForSignal(stopped) : kExitFailure);
}

}  // namespace

void AddCaptureCommand(CommandSet& commands) {
    // The args object is shared with the run lambda, so the values CLI11 fills outlive this
    // function.
    auto args = std::make_shared<CaptureArgs>();
    CLI::App& command = commands.Add(
        "capture",
        "tune as the TV stack does and write the transport stream the driver delivers to a file, "
        "standard output or UDP, with what the stream carries",
        [args](Invocation& run) { return RunCapture(run, *args); });
    AddFrequencyOption(command, "FREQ", args->khz,
                       "the channel: kHz, or with a unit (474MHz); found by a scan when a "
                       "service is asked for without it");
    // --output is not marked required here; CheckArgs accepts --udp in its place.
    command
        .add_option("-o,--output", args->path,
                    "the file to write (MPEG-2 transport stream); - for standard output, "
                    "all text then going to stderr")
        ->type_name("FILE.ts");
    command
        .add_option("--seconds", args->seconds, "how long to capture, in seconds of virtual time")
        ->check(CLI::Range(1, kMostSeconds))
        ->capture_default_str();
    command
        .add_option("--udp", args->udp,
                    "also send the stream as UDP datagrams of 7 packets (1316 bytes)")
        ->type_name("HOST:PORT");
    command.add_flag("--realtime", args->realtime,
                     "pace virtual time to the wall clock, so a player gets the stream at its "
                     "bit rate");
    // Program number 0 is refused.
    command.add_option("--program", args->program, "the service to capture, by its number")
        ->check(CLI::Range(1, 65535));
    command.add_option("--service", args->service, "the service to capture, by its name");
    command
        .add_option("--channels", args->channels,
                    "a channel file (dmbt scan -o) to find the service's channel in")
        ->check(InputFileName())
        ->type_name("FILE");
}

}  // namespace dmbt
