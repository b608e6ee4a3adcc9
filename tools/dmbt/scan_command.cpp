/*
 * Runs the scan subcommand: builds the channel list from the range, brings the receiver up, tunes
 * each channel in turn behind a progress bar, then shuts the session down and reports. The report
 * pairs a text summary, a table of the locked channels and the verifier's findings with JSON that
 * lists every channel's outcome. The range lives in a shared object that the option callbacks fill
 * while parsing and that the run function reads when the command runs.
 */
#include "tools/dmbt/scan_command.h"

#include <cstdio>
#include <memory>

#include "tools/dmbt/bring_up.h"
#include "tools/dmbt/channel_tune.h"
#include "tools/dmbt/frequency.h"
#include "tools/dmbt/progress_bar.h"
#include "tools/dmbt/report_text.h"
#include "tools/dmbt/scan_raster.h"

namespace dmbt {

namespace {

// Starts as the whole default band; --from, --to and --step overwrite fields as they are parsed.
struct ScanRange {
    uint32_t from_khz = kScanFromKhz;
    uint32_t to_khz = kScanToKhz;
    uint32_t step_khz = kScanStepKhz;
};

// An empty list gives no text at all, not even the header. Each row goes through a 256-byte
// buffer, which snprintf cuts short.
std::string ScanTable(const std::vector<TuneOutcome>& locked) {
    if (locked.empty()) return "";
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "  %-13s %-8s %-7s %-13s %-9s %s\n", "frequency", "strength",
                  "quality", "tuner", "commit", "multiplex");
    text += line;
    for (const TuneOutcome& channel : locked) {
        std::snprintf(line, sizeof line, "  %-13s %-8u %-7u %-13s %-9s %s\n",
                      FormatFrequency(channel.requested_khz).c_str(), channel.signal.strength,
                      channel.signal.quality, FormatFrequency(channel.tuner_khz).c_str(),
                      (Decimal3(channel.commit_seconds) + " s").c_str(), channel.multiplex.c_str());
        text += line;
    }
    return text;
}

int RunScan(Invocation& run, const ScanRange& range) {
    // ScanChannels throws UsageError for a bad range before any session or driver is built.
    const std::vector<uint32_t> channels =
        ScanChannels(range.from_khz, range.to_khz, range.step_khz);
    Session session(run.options.session);
    BringUp(session, run.output);
    // front() and back() always exist, since ScanChannels always appends `to`. With the defaults
    // this is 55 channels: 450 to 874 MHz in 54 steps, then 880 MHz.
    run.output.Progress("Scanning " + Counted(channels.size(), "channel", "channels") + " from " +
                        FormatFrequency(channels.front()) + " to " +
                        FormatFrequency(channels.back()) + "...");

    std::vector<TuneOutcome> outcomes;
    {
        // The graph and bar live in this block so that they are gone before Shutdown unloads the
        // driver.
        TunerGraph graph(session.device());
        ProgressBar bar(run.output, channels.size());
        for (uint32_t khz : channels) {
            // The bar gets the count done before each tune; the final update after the loop
            // reports all channels done with an empty label.
            bar.Update(outcomes.size(), FormatFrequency(khz));
            outcomes.push_back(TuneChannel(session, graph, khz));
        }
        bar.Update(outcomes.size(), "");
    }
    // The verifier's final checks run as the driver unloads; their problems go into both the text
    // and the JSON.
    const std::vector<std::string> problems = session.Shutdown();

    std::vector<TuneOutcome> locked;
    nlohmann::json results = nlohmann::json::array();
    for (const TuneOutcome& outcome : outcomes) {
        if (outcome.locked) locked.push_back(outcome);
        results.push_back(TuneJson(outcome));
    }
    // The summary names the range as asked, while the table and JSON hold each tuned result; with
    // the defaults it ends "N of 55 channels locked".
    const std::string summary =
        "Scan of " + FormatFrequency(range.from_khz) + " to " + FormatFrequency(range.to_khz) +
        " in " + FormatFrequency(range.step_khz) + " steps: " + std::to_string(locked.size()) +
        " of " + Counted(channels.size(), "channel", "channels") + " locked\n";
    nlohmann::json json = {
        {"from_khz", range.from_khz}, {"to_khz", range.to_khz},  {"step_khz", range.step_khz},
        {"scanned", channels.size()}, {"locked", locked.size()}, {"channels", results},
        {"verifier", problems},       {"ok", problems.empty()},
    };
    // The exit status comes from the verifier's problems only; a scan where nothing locked still
    // ends as a success.
    return run.output.Result(summary + ScanTable(locked) + VerifierText(problems), json,
                             VerifierFailure(problems));
}

}  // namespace

void AddScanCommand(CommandSet& commands) {
    // Shared so that the range outlives this function: the run lambda and the option callbacks
    // both hold on to it.
    auto range = std::make_shared<ScanRange>();
    CLI::App& command = commands.Add(
        "scan",
        "commit every channel of a range as the TV stack does and list what locked (default: "
        "450 to 880 MHz in 8 MHz steps, and 880 MHz)",
        [range](Invocation& run) { return RunScan(run, *range); });
    AddFrequencyOption(command, "--from", range->from_khz, "the first channel (default 450MHz)");
    AddFrequencyOption(command, "--to", range->to_khz, "the last channel (default 880MHz)");
    AddFrequencyOption(command, "--step", range->step_khz, "the channel spacing (default 8MHz)");
}

}  // namespace dmbt
