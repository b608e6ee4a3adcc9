/*
 * Reads and writes the tuner filter's GPNV name/value table through MediaCenter, inside
 * RunOnReceiver's frame. RunGpnv checks the word count for the action before any receiver comes
 * up. It then opens the filter and dispatches to List, Get or Set. Each of these returns a
 * FilterWork with text, JSON and an optional failure. ResultFailure turns the driver's result
 * codes into messages.
 */
#include "tools/dmbt/commands/gpnv_command.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tools/dmbt/commands/filter_run.h"
#include "tools/dmbt/media/media_center.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/report/status_text.h"

namespace dmbt {

namespace {

// Far more than a table holds: an enumeration that never ends is the driver's fault.
constexpr uint32_t kMaxIndexes = 4096;

struct GpnvArgs {
    std::string action;
    std::vector<std::string> words;
};

std::string ResultFailure(const std::string& what, uint32_t result) {
    return what + ": result " + StatusText(static_cast<NTSTATUS>(result)) + " (" +
           GpnvResultMeaning(result) + ")";
}

FilterWork List(const MediaCenter& center) {
    FilterWork work;
    nlohmann::json variables = nlohmann::json::array();
    std::vector<std::pair<std::string, std::string>> rows;
    // Indexes are tried from 0 upward until NameFromIndex gives a nonzero result, so the first
    // failing index ends the table. kMaxIndexes bounds the loop if none fails.
    for (uint32_t index = 0; index < kMaxIndexes; ++index) {
        GpnvString name = center.NameFromIndex(index);
        if (name.result != 0) break;
        GpnvString value = center.GetValue(name.text);
        variables.push_back({{"index", index}, {"name", name.text}, {"value", value.text}});
        rows.emplace_back(name.text, value.text);
    }
    // The name column is as wide as the longest name, but at least 4, the width of the header
    // "name". E.g. names "A" and "Region" give width 6: "A" is followed by 7 spaces and "Region"
    // by 2, so both values line up under "value".
    size_t width = 4;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    work.text = "GPNV table: " + std::to_string(rows.size()) + " names\n";
    work.text += "  " + std::string("name") + std::string(width - 4 + 2, ' ') + "value\n";
    for (const auto& row : rows)
        work.text +=
            "  " + row.first + std::string(width - row.first.size() + 2, ' ') + row.second + "\n";
    work.json["variables"] = variables;
    return work;
}

FilterWork Get(const MediaCenter& center, const std::string& name) {
    FilterWork work;
    GpnvString value = center.GetValue(name);
    work.json = {{"name", name}, {"result", value.result}, {"size", value.size}};
    if (value.result != 0) {
        work.failure = ResultFailure("GPNV GetValue of \"" + name + "\"", value.result);
        // On failure only the failure message is shown; the JSON still carries the result and the
        // size.
        work.text = "";
        return work;
    }
    work.json["value"] = value.text;
    work.text = value.text + "\n";
    return work;
}

FilterWork Set(const MediaCenter& center, const std::string& name, const std::string& value) {
    FilterWork work;
    // The value is read back after the set, because the set's result alone does not show whether
    // the table changed.
    const uint32_t result = center.SetValue(name, value);
    GpnvString now = center.GetValue(name);
    work.json = {{"name", name}, {"result", result}};
    if (now.result != 0) {
        // The driver accepts a name it does not hold and changes nothing.
        work.failure =
            ResultFailure("GPNV SetValue of \"" + name + "\" changed nothing", now.result);
        return work;
    }
    work.json["value"] = now.text;
    // A kDialogRequested result skips the comparison with VALUE.
    if (result != kDialogRequested && now.text != value) {
        // GetValue finds names in any case; SetValue only the exact name.
        work.failure = "GPNV SetValue of \"" + name + "\" changed nothing: the value reads \"" +
                       now.text + "\" (a set takes the name exactly as the table spells it)";
        return work;
    }
    work.text = "GPNV SetValue:\n  name    " + name + "\n  result  " + std::to_string(result) +
                (result == 2 ? " (a dialog was asked for)" : "") + "\n  value   " + now.text + "\n";
    return work;
}

int RunGpnv(Invocation& run, const GpnvArgs& args) {
    // The option check limits ACTION to list, get and set, so the wanted word count is 0, 1 or 2,
    // which also indexes kUsage. E.g. "gpnv get" with no name fails with "usage: dmbt gpnv get
    // NAME" before any receiver is brought up.
    const size_t wanted = args.action == "list" ? 0 : args.action == "get" ? 1 : 2;
    if (args.words.size() != wanted) {
        static const char* kUsage[] = {"gpnv list", "gpnv get NAME", "gpnv set NAME VALUE"};
        throw UsageError(std::string("usage: dmbt ") + kUsage[wanted]);
    }
    return RunOnReceiver(run, [&](Session& session) {
        // The filter handle lives only inside the work, so it is closed before RunOnReceiver shuts
        // the session down.
        host::ks::FilterHandle filter = OpenTunerFilter(session);
        MediaCenter center(filter);
        if (args.action == "list") return List(center);
        if (args.action == "get") return Get(center, args.words[0]);
        return Set(center, args.words[0], args.words[1]);
    });
}

}  // namespace

void AddGpnvCommand(CommandSet& commands) {
    // CLI11 fills this shared struct at parse time, and the run lambda reads it when the
    // subcommand runs.
    auto args = std::make_shared<GpnvArgs>();
    CLI::App& command = commands.Add(
        "gpnv", "list, read or write the filter's GPNV names and values as the media center does",
        [args](Invocation& run) { return RunGpnv(run, *args); });
    command.add_option("ACTION", args->action, "list, get NAME or set NAME VALUE")
        ->required()
        ->check(CLI::IsMember({"list", "get", "set"}));
    // WORDS takes every remaining positional argument; RunGpnv checks how many there are.
    command.add_option("WORDS", args->words, "the name, and the value for set");
}

}  // namespace dmbt
