/*
 * Scans a range of channels. It builds the frequency raster, checks and opens the requested output
 * files, brings the receiver up and commits every channel through one tuner graph under a progress
 * bar. Locked channels give their services to a text table, the JSON record and an optional
 * channel file, while every outcome, locked or not, feeds the optional SVG band plot. The reported
 * failure is the channel file's save error first, then the plot's, then the verifier's.
 */
#include "tools/dmbt/commands/scan_command.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "tools/dmbt/graph/channel_tune.h"
#include "tools/dmbt/report/output_file.h"
#include "tools/dmbt/report/progress_bar.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/scan/band_plot.h"
#include "tools/dmbt/scan/channel_file.h"
#include "tools/dmbt/scan/scan_raster.h"
#include "tools/dmbt/scan/service_scan.h"
#include "tools/dmbt/session/bring_up.h"
#include "tools/dmbt/session/frequency.h"
#include "tools/dmbt/session/input_file.h"

namespace dmbt {

namespace {

// The scan command's options, filled by the command-line parser through a shared pointer before
// the run; the frequencies default to the scan constants.
struct ScanRange {
    uint32_t from_khz = kScanFromKhz;
    uint32_t to_khz = kScanToKhz;
    uint32_t step_khz = kScanStepKhz;
    std::string channels_file;  // -o: the locked services as a channel file
    std::string plot_file;      // --plot: the band as an SVG picture
};

// "City News (256)", from the multiplex's own SDT and PAT.
std::string ServiceNames(const PsiTables& tables) {
    // Joins services with commas, and a nameless one shows as unnamed, e.g. "City News" (256),
    // unnamed (257).
    std::string names;
    for (const ProgramInfo& program : tables.programs) {
        names += (names.empty() ? "" : ", ") +
                 (program.name.empty() ? std::string("unnamed") : "\"" + program.name + "\"") +
                 " (" + std::to_string(program.number) + ")";
    }
    // With no programs the cell reads "no services seen" instead of staying blank.
    return names.empty() ? "no services seen" : names;
}

// One JSON object per program, in the order of the tables, with its number, name, provider and PMT
// PID.
nlohmann::json ServicesJson(const PsiTables& tables) {
    nlohmann::json services = nlohmann::json::array();
    for (const ProgramInfo& program : tables.programs) {
        services.push_back({{"number", program.number},
                            {"name", program.name},
                            {"provider", program.provider},
                            {"pmt_pid", program.pmt_pid}});
    }
    return services;
}

std::string ScanTable(const std::vector<ScannedChannel>& locked) {
    // No locked channel means no header either, so the summary runs straight into the file lines.
    if (locked.empty()) return "";
    std::string text;
    // Each row's fixed columns go through a 256-byte buffer, where snprintf truncates anything
    // longer; the service names are appended afterwards without that limit.
    char line[256];
    std::snprintf(line, sizeof line, "  %-13s %-8s %-7s %-13s %-9s %s\n", "frequency", "strength",
                  "quality", "tuner", "commit", "services");
    text += line;
    for (const ScannedChannel& scanned : locked) {
        const TuneOutcome& channel = scanned.tune;
        std::snprintf(line, sizeof line, "  %-13s %-8u %-7u %-13s %-9s ",
                      FormatFrequency(channel.requested_khz).c_str(), channel.signal.strength,
                      channel.signal.quality, FormatFrequency(channel.tuner_khz).c_str(),
                      (Decimal3(channel.commit_seconds) + " s").c_str());
        text += line + ServiceNames(scanned.tables) + "\n";
    }
    return text;
}

int RunScan(Invocation& run, const ScanRange& range) {
    const std::vector<uint32_t> channels =
        ScanChannels(range.from_khz, range.to_khz, range.step_khz);
    // Both paths are checked before any output file is opened or the session is created.
    RefuseOneFileTwice(run.options.session,
                       {{"--output", range.channels_file}, {"--plot", range.plot_file}});
    std::optional<OutputFile> channels_file, plot_file;
    // An output file is constructed only when its path was given; an empty optional means that
    // output is off.
    if (!range.channels_file.empty()) channels_file.emplace("--output", range.channels_file);
    if (!range.plot_file.empty()) plot_file.emplace("--plot", range.plot_file);
    Session session(run.options.session);
    BringUp(session, run.output);
    run.output.Progress("Scanning " + Counted(channels.size(), "channel", "channels") + " from " +
                        FormatFrequency(channels.front()) + " to " +
                        FormatFrequency(channels.back()) + "...");

    std::vector<ScannedChannel> outcomes;
    {
        TunerGraph graph(session.device());
        ProgressBar bar(run.output, channels.size());
        outcomes = ScanServices(session, graph, channels, [&](size_t done, uint32_t khz) {
            bar.Update(done, FormatFrequency(khz));
        });
        // A last update with the outcome count and an empty label completes the bar.
        bar.Update(outcomes.size(), "");
    }
    const std::vector<std::string> problems = session.Shutdown();

    std::vector<ScannedChannel> locked;
    std::vector<ChannelEntry> entries;
    nlohmann::json results = nlohmann::json::array();
    // Every outcome gets a JSON entry, but only locked ones get services, table rows and
    // channel-file entries.
    for (const ScannedChannel& outcome : outcomes) {
        nlohmann::json result = TuneJson(outcome.tune);
        if (outcome.tune.locked) {
            locked.push_back(outcome);
            result["services"] = ServicesJson(outcome.tables);
            for (ChannelEntry& entry : ChannelEntries(outcome.tune.requested_khz, outcome.tables)) {
                entries.push_back(entry);
            }
        }
        results.push_back(result);
    }
    std::string written;
    std::string failure;
    nlohmann::json channel_file;
    if (channels_file) {
        // A channel file without a service would only lose the one that was there.
        const bool any = !entries.empty();
        // Saving happens only with at least one entry, and the text it returns, empty when it
        // succeeds, becomes the failure.
        if (any) failure = channels_file->Save(ChannelFileText(entries));
        written += "Channel file: " + range.channels_file +
                   (any ? " (" + Counted(entries.size(), "service", "services") + ")\n"
                        : " left as it was: no service found\n");
        // "written" is true only when there were entries and the save reported nothing.
        channel_file = {{"file", range.channels_file},
                        {"services", entries.size()},
                        {"written", any && failure.empty()}};
    }
    const std::string summary =
        "Scan of " + FormatFrequency(range.from_khz) + " to " + FormatFrequency(range.to_khz) +
        " in " + FormatFrequency(range.step_khz) + " steps: " + std::to_string(locked.size()) +
        " of " + Counted(channels.size(), "channel", "channels") + " locked\n";
    nlohmann::json json = {
        {"from_khz", range.from_khz}, {"to_khz", range.to_khz},  {"step_khz", range.step_khz},
        {"scanned", channels.size()}, {"locked", locked.size()}, {"channels", results},
        {"verifier", problems},
    };
    if (channels_file) json["channel_file"] = channel_file;
    // The plot draws every outcome, and its title repeats the summary's locked count, e.g. "3 of
    // 55 channels locked".
    if (plot_file) {
        const std::string plot_failure = plot_file->Save(BandPlotSvg(
            outcomes, "DMB-T/H band scan, " + FormatFrequency(range.from_khz) + " to " +
                          FormatFrequency(range.to_khz) + ": " + std::to_string(locked.size()) +
                          " of " + Counted(channels.size(), "channel", "channels") + " locked"));
        // An earlier channel-file failure is kept; the plot's failure counts only when none came
        // before.
        if (failure.empty()) failure = plot_failure;
        written += "Band plot: " + range.plot_file + "\n";
    }
    // The verifier's problems decide only when both files were saved without failure.
    if (failure.empty()) failure = VerifierFailure(problems);
    json["ok"] = failure.empty();
    return run.output.Result(summary + ScanTable(locked) + written + VerifierText(problems), json,
                             failure);
}

}  // namespace

void AddScanCommand(CommandSet& commands) {
    // The range is shared between the option bindings and the run's lambda, so values parsed into
    // it are what RunScan reads.
    auto range = std::make_shared<ScanRange>();
    CLI::App& command = commands.Add(
        "scan",
        "commit every channel of a range as the TV stack does and list what locked (default: "
        "450 to 880 MHz in 8 MHz steps, and 880 MHz)",
        [range](Invocation& run) { return RunScan(run, *range); });
    // Frequency options are parsed by AddFrequencyOption into the kHz fields.
    AddFrequencyOption(command, "--from", range->from_khz, "the first channel (default 450MHz)");
    AddFrequencyOption(command, "--to", range->to_khz, "the last channel (default 880MHz)");
    AddFrequencyOption(command, "--step", range->step_khz, "the channel spacing (default 8MHz)");
    command
        .add_option("-o,--output", range->channels_file,
                    "write the services found as a channel file (DVBv5 format, as dvbv5-zap "
                    "reads it)")
        ->type_name("channels.conf");
    command
        .add_option("--plot", range->plot_file, "draw the band: strength and quality per channel")
        ->type_name("FILE.svg");
}

}  // namespace dmbt
