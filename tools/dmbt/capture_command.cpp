/*
 * Registers the capture subcommand and runs it. The parsed options land in a shared CaptureArgs,
 * and RunCapture opens the output file, brings up a session and tunes. Only on lock does it
 * capture for the requested virtual seconds, with a progress bar. The graph lives in an inner
 * block that ends before the session shuts down. The tune, capture and verifier results then
 * become one text and JSON result, which reports the first failure found.
 */
#include "tools/dmbt/capture_command.h"

#include <cstdio>
#include <memory>

#include "tools/dmbt/bring_up.h"
#include "tools/dmbt/capture_report.h"
#include "tools/dmbt/channel_tune.h"
#include "tools/dmbt/frequency.h"
#include "tools/dmbt/output_file.h"
#include "tools/dmbt/progress_bar.h"
#include "tools/dmbt/report_text.h"

namespace dmbt {

namespace {

constexpr int kDefaultSeconds = 10;
// One day, 86400 s, is the upper bound the --seconds check allows.
constexpr int kMostSeconds = 24 * 3600;

struct CaptureArgs {
    uint32_t khz = 0;
    std::string path;
    int seconds = kDefaultSeconds;
};

std::string Megabytes(uint64_t bytes) {
    char text[32];
    // Decimal megabytes to one place: 2,500,000 bytes gives "2.5 MB".
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

int RunCapture(Invocation& run, const CaptureArgs& args) {
    OutputFile file("--output", args.path);
    Session session(run.options.session);
    BringUp(session, run.output);
    run.output.Progress("Tuning to " + FormatFrequency(args.khz) + "...");

    TuneOutcome tune;
    CaptureResult capture;
    {
        TunerGraph graph(session.device());
        tune = TuneChannel(session, graph, args.khz);
        if (tune.locked) {
            run.output.Progress("Capturing " + std::to_string(args.seconds) +
                                " s of virtual time into " + args.path + "...");
            ProgressBar bar(run.output, static_cast<size_t>(args.seconds));
            CaptureOptions options;
            options.path = args.path;
            options.duration = host::Seconds(static_cast<uint64_t>(args.seconds));
            options.progress = [&](host::VirtualTime elapsed, uint64_t bytes) {
                // The bar advances by whole seconds of virtual time elapsed.
                bar.Update(static_cast<size_t>(elapsed / host::Seconds(1)),
                           FormatFrequency(args.khz) + " " + Megabytes(bytes));
            };
            capture = CaptureStream(session, graph, options);
            // The file is kept only when at least one byte was captured.
            if (capture.bytes > 0) file.Keep();
        }
    }
    const std::vector<std::string> problems = session.Shutdown();

    std::string failure;
    std::string text = "Tune:\n" + TuneText(tune, "  ");
    nlohmann::json json = {{"tune", TuneJson(tune)}};
    if (!tune.locked) {
        failure = NoLockMessage(tune) + "; nothing captured";
    } else {
        failure = CaptureFailure(capture);
        text += "\nCapture:\n" + CaptureText(capture);
        json["capture"] = CaptureJson(capture);
    }
    // Verifier problems decide the result only when tuning and capture gave no failure, but they
    // go into the JSON either way.
    if (failure.empty()) failure = VerifierFailure(problems);
    json["verifier"] = problems;
    json["ok"] = failure.empty();
    return run.output.Result(text + VerifierText(problems), json, failure);
}

}  // namespace

void AddCaptureCommand(CommandSet& commands) {
    // The args object is shared with the run lambda, so the options CLI11 fills stay alive until
    // the command runs.
    auto args = std::make_shared<CaptureArgs>();
    CLI::App& command = commands.Add(
        "capture",
        "tune as the TV stack does and write the transport stream the driver delivers to a file",
        [args](Invocation& run) { return RunCapture(run, *args); });
    AddFrequencyOption(command, "FREQ", args->khz, "the channel: kHz, or with a unit (474MHz)")
        ->required();
    command.add_option("-o,--output", args->path, "the file to write (MPEG-2 transport stream)")
        ->required()
        ->type_name("FILE.ts");
    command
        .add_option("--seconds", args->seconds, "how long to capture, in seconds of virtual time")
        ->check(CLI::Range(1, kMostSeconds))
        ->capture_default_str();
}

}  // namespace dmbt
