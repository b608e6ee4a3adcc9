/*
 * Runs the soak command. It checks the receiver count, creates a session and has RunSoakWalk drive
 * the requested steps under a progress bar. After the session's shutdown, the walk's result and
 * the verifier's problems become a failure text, a fault count, a text report and a JSON record.
 * When a step failed, a replay command line is built from the seed, the steps walked, the receiver
 * count and the common options that shape the walk.
 */
#include "tools/dmbt/commands/soak_command.h"

#include <cstdio>
#include <memory>

#include "tools/dmbt/commands/soak_walk.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/report/progress_bar.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/session/input_notes.h"
#include "tools/dmbt/session/session.h"

namespace dmbt {
namespace {

// The default step count; kMostCycles is the upper bound of the --cycles range check.
constexpr uint64_t kDefaultCycles = 1000;
constexpr uint64_t kMostCycles = 100'000'000;

struct SoakArgs {
    uint64_t cycles = kDefaultCycles;
    uint64_t seed = 1;
    int receivers = 1;
};

// Three decimals and a unit: 1.5 becomes "1.500 s".
std::string Seconds3(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// "5 plugs, 4 removals, 7 tunes (5 locked), 3 streams, 2 PID changes": what
// the walk did to one receiver.
std::string CountsText(const SoakCounts& counts) {
    // Counted picks singular or plural with the number, while the locked count is given bare
    // inside the parentheses.
    return Counted(counts.plugs, "plug", "plugs") + ", " +
           Counted(counts.removals, "removal", "removals") + ", " +
           Counted(counts.tunes, "tune", "tunes") + " (" + std::to_string(counts.locks) +
           " locked), " + Counted(counts.streams, "stream", "streams") + ", " +
           Counted(counts.pid_changes, "PID change", "PID changes");
}

// The same counts as JSON; the variant is not part of it and RunSoak adds it per receiver.
nlohmann::json CountsJson(const SoakCounts& counts) {
    return {{"plugs", counts.plugs},
            {"removals", counts.removals},
            {"tunes", counts.tunes},
            {"locks", counts.locks},
            {"streams", counts.streams},
            {"stream_bytes", counts.stream_bytes},
            {"pid_changes", counts.pid_changes}};
}

// A path as a shell reads it back: quoted when it holds more than plain characters.
std::string ShellWord(const std::string& text) {
    // Plain means non-empty and made only of the listed characters, so an empty path is quoted and
    // comes out as ''.
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789/._-+,:=") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    // A single quote cannot be escaped inside single quotes, so each one closes the quote, adds an
    // escaped quote and reopens: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The common options that change what a seed's walk does, as they were
// given, so that the replay line replays the same walk.
std::string WalkShapingOptions(const SessionOptions& session) {
    std::string options;
    // A default-constructed SessionOptions gives the default variant, so only a variant that
    // differs is repeated.
    if (session.variant != SessionOptions{}.variant)
        options += " --variant " + std::to_string(session.variant);
    if (session.full_speed) options += " --full-speed";
    if (!session.plan_file.empty()) options += " --plan " + ShellWord(session.plan_file);
    if (!session.registry_file.empty())
        options += " --registry " + ShellWord(session.registry_file);
    if (!session.files_root.empty()) options += " --files " + ShellWord(session.files_root);
    return options;
}

int RunSoak(Invocation& run, const SoakArgs& args) {
    // The receiver count is checked here, as a usage error and before any session exists, since
    // its option has no range check.
    if (args.receivers < 1 || args.receivers > static_cast<int>(kMostSoakReceivers))
        throw UsageError("--receivers: a walk drives 1 to " + std::to_string(kMostSoakReceivers) +
                         " receivers; " + std::to_string(args.receivers) + " is not supported");
    Session session(run.options.session);
    ReportInputs(session, run.output);
    run.output.Progress(
        "Walking " + std::to_string(args.cycles) + " steps of seed " + std::to_string(args.seed) +
        (args.receivers > 1 ? " over " + std::to_string(args.receivers) + " receivers"
                            : std::string()) +
        "...");

    SoakResult result;
    {
        // The bar and the walk's options live in this block, so the bar is finished before
        // Shutdown.
        ProgressBar bar(run.output, static_cast<size_t>(args.cycles));
        SoakOptions options;
        options.cycles = args.cycles;
        options.seed = args.seed;
        options.receivers = static_cast<size_t>(args.receivers);
        options.progress = [&](uint64_t done) {
            // The bar moves only every 100 steps and at the final requested step; a walk that
            // fails at step 250 leaves it at 200.
            if (done % 100 == 0 || done == args.cycles)
                bar.Update(static_cast<size_t>(done), "step " + std::to_string(done));
        };
        // The walk adds receivers to the session up to the requested count and stops at its first
        // failing step.
        result = RunSoakWalk(session, options);
    }
    const std::vector<std::string> problems = session.Shutdown();

    std::string failure;
    std::string replay;
    if (!result.failure.empty()) {
        // The result's cycles is the step that failed, so replaying that many steps with the same
        // seed ends on that step.
        replay = "dmbt soak --cycles " + std::to_string(result.cycles) + " --seed " +
                 std::to_string(args.seed);
        if (args.receivers > 1) replay += " --receivers " + std::to_string(args.receivers);
        // The options that change the walk's draws or receivers are appended, quoted for the shell
        // where needed.
        replay += WalkShapingOptions(run.options.session);
        failure = "step " + std::to_string(result.cycles) + " (" + result.failed_step +
                  ") of seed " + std::to_string(args.seed) + " failed: " + result.failure +
                  "; replay with: " + replay;
    }
    // The walk contributes at most one fault, its failing step, and each verifier problem adds one
    // more.
    uint64_t faults = result.faults + problems.size();
    // A step failure takes precedence; the verifier decides only when every step passed.
    if (failure.empty()) failure = VerifierFailure(problems);

    const SoakCounts& totals = result.totals;
    std::string text = "Soak:\n";
    text += "  seed                   " + std::to_string(args.seed) + "\n";
    // Steps walked against steps requested; they differ only when a step failed before the end.
    text += "  cycles                 " + std::to_string(result.cycles) + " of " +
            std::to_string(args.cycles) + "\n";
    text += "  virtual time           " + Seconds3(result.virtual_seconds) + "\n";
    text += "  plugs                  " + std::to_string(totals.plugs) + ", surprise removals " +
            std::to_string(totals.removals) + "\n";
    text += "  tunes                  " + std::to_string(totals.tunes) + " (" +
            std::to_string(totals.locks) + " locked)\n";
    text += "  streams                " + std::to_string(totals.streams) + " checked, " +
            std::to_string(totals.stream_bytes) + " bytes\n";
    text += "  PID changes            " + std::to_string(totals.pid_changes) + "\n";
    // Per-receiver lines appear only for several receivers, since one receiver's counts equal the
    // totals.
    if (result.receivers.size() > 1) {
        for (size_t i = 0; i < result.receivers.size(); ++i) {
            const SoakCounts& counts = result.receivers[i];
            text +=
                FieldLine("receiver " + std::to_string(i + 1),
                          "variant " + std::to_string(counts.variant) + ": " + CountsText(counts));
        }
    }
    text += "  faults seen            " + std::to_string(faults) + "\n";
    text +=
        "  verifier               " + std::string(problems.empty() ? "clean" : "problems") + "\n";
    if (!result.failure.empty())
        text += "  failed                 step " + std::to_string(result.cycles) + " (" +
                result.failed_step + "): " + result.failure + "\n  replay                 " +
                replay + "\n";

    nlohmann::json receivers = nlohmann::json::array();
    // The JSON lists every receiver, even a single one, numbered from 1 and with its variant.
    for (size_t i = 0; i < result.receivers.size(); ++i) {
        nlohmann::json entry = CountsJson(result.receivers[i]);
        entry["receiver"] = i + 1;
        entry["variant"] = result.receivers[i].variant;
        receivers.push_back(entry);
    }
    // The totals form the top level, and update adds the run's fields beside them.
    nlohmann::json json = CountsJson(totals);
    json.update({{"seed", args.seed},
                 {"cycles", result.cycles},
                 {"requested_cycles", args.cycles},
                 {"virtual_seconds", result.virtual_seconds},
                 {"receivers", receivers},
                 {"faults", faults},
                 {"verifier", problems},
                 {"ok", failure.empty()}});
    // The failing step's name and the replay line appear in the JSON only when a step failed.
    if (!result.failure.empty()) {
        json["failed_step"] = result.failed_step;
        json["replay"] = replay;
    }
    return run.output.Result(text + VerifierText(problems), json, failure);
}

}  // namespace

void AddSoakCommand(CommandSet& commands) {
    // The arguments are shared between the option bindings and the lambda, so parsed values reach
    // RunSoak.
    auto args = std::make_shared<SoakArgs>();
    CLI::App& command = commands.Add(
        "soak",
        "a seeded random walk of plugs, tunes, streams, power and removals, checked all the way",
        [args](Invocation& run) { return RunSoak(run, *args); });
    // --cycles must lie between 1 and kMostCycles, while the seed takes any value.
    command.add_option("--cycles", args->cycles, "how many steps to walk")
        ->check(CLI::Range(uint64_t{1}, kMostCycles))
        ->capture_default_str();
    command.add_option("--seed", args->seed, "the walk's seed: the same seed walks the same steps")
        ->capture_default_str();
    command
        .add_option("--receivers", args->receivers,
                    "receivers on the machine, 1 to 4: the first as the common options say, "
                    "the others of variants 2, 3 and 1")
        ->capture_default_str();
}

}  // namespace dmbt
