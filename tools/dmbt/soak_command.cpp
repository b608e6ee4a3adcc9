/*
 * Registers the `soak` subcommand and runs it. The parsed options go into a shared SoakArgs that
 * the command's callback reads when it runs. RunSoak builds a Session, runs RunSoakWalk under a
 * progress bar, then shuts the session down to collect the verifier's findings. It renders one
 * result as both text and JSON. A failing step becomes a replay command line built from the step
 * reached and the seed. The failure string handed to Result decides the outcome: empty means the
 * run passed.
 */
#include "tools/dmbt/soak_command.h"

#include <cstdio>
#include <memory>

#include "tools/dmbt/exit_status.h"
#include "tools/dmbt/input_notes.h"
#include "tools/dmbt/progress_bar.h"
#include "tools/dmbt/report_text.h"
#include "tools/dmbt/session.h"
#include "tools/dmbt/soak_walk.h"

namespace dmbt {
namespace {

// Used when --cycles is not given.
constexpr uint64_t kDefaultCycles = 1000;
// Upper bound for --cycles, with 1 as the lower, so a walk of zero steps cannot be asked for.
constexpr uint64_t kMostCycles = 100'000'000;

// Filled by CLI11 while parsing and read by RunSoak; capture_default_str shows these defaults in
// the help.
struct SoakArgs {
    uint64_t cycles = kDefaultCycles;
    uint64_t seed = 1;
    int receivers = 1;
};

// Millisecond precision with a unit, e.g. 1.5 becomes "1.500 s"; snprintf keeps the text within
// the 32-byte buffer.
std::string Seconds3(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

int RunSoak(Invocation& run, const SoakArgs& args) {
    // The machine holds one receiver: a walk over several would need a host
    // that plugs and drives several at once.
    if (args.receivers != 1)
        throw UsageError("--receivers: the simulated machine drives one receiver; " +
                         std::to_string(args.receivers) + " is not supported");
    // Built only after the receiver check, so a refused option never loads the driver; the
    // constructor may itself throw UsageError for a bad input file.
    Session session(run.options.session);
    ReportInputs(session, run.output);
    run.output.Progress("Walking " + std::to_string(args.cycles) + " steps of seed " +
                        std::to_string(args.seed) + "...");

    SoakResult result;
    {
        // Scoped so the bar's lifetime ends before Shutdown runs and the report is printed.
        ProgressBar bar(run.output, static_cast<size_t>(args.cycles));
        SoakOptions options;
        options.cycles = args.cycles;
        options.seed = args.seed;
        // Redraws only every 100th step and on the last, e.g. for 1000 cycles at 100, 200, … 1000,
        // so a long walk does not redraw on each step.
        options.progress = [&](uint64_t done) {
            if (done % 100 == 0 || done == args.cycles)
                bar.Update(static_cast<size_t>(done), "step " + std::to_string(done));
        };
        // The walk stops at the first failing step, so result.cycles can be below args.cycles.
        result = RunSoakWalk(session, options);
    }
    // Called whether or not the walk failed; the findings cover the whole run.
    const std::vector<std::string> problems = session.Shutdown();

    std::string failure;
    std::string replay;
    // The replay uses result.cycles, which counts the failing step, so a failure at step 37 of
    // seed 5 gives `dmbt soak --cycles 37 --seed 5`, walking exactly up to it.
    if (!result.failure.empty()) {
        replay = "dmbt soak --cycles " + std::to_string(result.cycles) + " --seed " +
                 std::to_string(args.seed);
        failure = "step " + std::to_string(result.cycles) + " (" + result.failed_step +
                  ") of seed " + std::to_string(args.seed) + " failed: " + result.failure +
                  "; replay with: " + replay;
    }
    // Adds the walk's failed steps to the findings reported at shutdown.
    uint64_t faults = result.faults + problems.size();
    // A walk failure takes precedence; only a walk that passed can be failed by shutdown findings.
    if (failure.empty()) failure = VerifierFailure(problems);

    std::string text = "Soak:\n";
    text += "  seed                   " + std::to_string(args.seed) + "\n";
    text += "  cycles                 " + std::to_string(result.cycles) + " of " +
            std::to_string(args.cycles) + "\n";
    text += "  virtual time           " + Seconds3(result.virtual_seconds) + "\n";
    text += "  plugs                  " + std::to_string(result.plugs) + ", surprise removals " +
            std::to_string(result.removals) + "\n";
    text += "  tunes                  " + std::to_string(result.tunes) + " (" +
            std::to_string(result.locks) + " locked)\n";
    text += "  streams                " + std::to_string(result.streams) + " checked, " +
            std::to_string(result.stream_bytes) + " bytes\n";
    text += "  faults seen            " + std::to_string(faults) + "\n";
    text +=
        "  verifier               " + std::string(problems.empty() ? "clean" : "problems") + "\n";
    // These two lines appear only when the walk itself failed, not when the only problems are
    // shutdown findings.
    if (!result.failure.empty())
        text += "  failed                 step " + std::to_string(result.cycles) + " (" +
                result.failed_step + "): " + result.failure + "\n  replay                 " +
                replay + "\n";

    // "ok" is derived from the same failure string given to Result, so the JSON verdict matches
    // it.
    nlohmann::json json = {{"seed", args.seed},
                           {"cycles", result.cycles},
                           {"requested_cycles", args.cycles},
                           {"virtual_seconds", result.virtual_seconds},
                           {"plugs", result.plugs},
                           {"removals", result.removals},
                           {"tunes", result.tunes},
                           {"locks", result.locks},
                           {"streams", result.streams},
                           {"stream_bytes", result.stream_bytes},
                           {"faults", faults},
                           {"verifier", problems},
                           {"ok", failure.empty()}};
    if (!result.failure.empty()) {
        json["failed_step"] = result.failed_step;
        json["replay"] = replay;
    }
    return run.output.Result(text + VerifierText(problems), json, failure);
}

}  // namespace

void AddSoakCommand(CommandSet& commands) {
    // Shared by the option bindings and the callback, which captures the pointer and so keeps the
    // args alive after this function returns.
    auto args = std::make_shared<SoakArgs>();
    CLI::App& command = commands.Add(
        "soak",
        "a seeded random walk of plugs, tunes, streams, power and removals, checked all the way",
        [args](Invocation& run) { return RunSoak(run, *args); });
    // Range rejects 0 and anything above kMostCycles at parse time.
    command.add_option("--cycles", args->cycles, "how many steps to walk")
        ->check(CLI::Range(uint64_t{1}, kMostCycles))
        ->capture_default_str();
    command.add_option("--seed", args->seed, "the walk's seed: the same seed walks the same steps")
        ->capture_default_str();
    // Accepted by the parser, but RunSoak refuses any value other than 1.
    command.add_option("--receivers", args->receivers, "receivers on the machine (1)")
        ->capture_default_str();
}

}  // namespace dmbt
