/*
 * Reports what a run's input files brought, each through Output::Note as JSON fields plus lines of
 * text. ReportInputs gives the plan's multiplex count. When a .reg file was loaded, it reviews it
 * with ReviewRegFile and renders the resulting notes twice: RegistryLines as a summary line
 * followed by one line per note, and RegistryJson as one object per note. With no plan file or no
 * .reg file, the JSON file field is null and no text lines are given.
 */
#include "tools/dmbt/session/input_notes.h"

#include <map>

#include "tools/dmbt/report/report_text.h"

namespace dmbt {

namespace {

std::string NoteLine(const SettingNote& note) {
    std::string line = "  line " + std::to_string(note.line) + ": " + VerdictName(note.verdict);
    if (note.name.empty()) {
        line += " key " + note.key;
    } else {
        line += " " + note.name;
        if (!note.data.empty()) line += " = " + note.data;
        line += " in " + note.key;
    }
    if (!note.why.empty()) line += ": " + note.why;
    return line;
}

}  // namespace

std::vector<std::string> RegistryLines(const std::string& source,
                                       const std::vector<SettingNote>& notes) {
    std::map<SettingNote::Verdict, size_t> counts;
    for (const SettingNote& note : notes) ++counts[note.verdict];
    std::string summary;
    for (auto verdict : {SettingNote::Verdict::Loaded, SettingNote::Verdict::Warning,
                         SettingNote::Verdict::Ignored, SettingNote::Verdict::Deleted}) {
        // Verdicts are summed in this fixed order, and one with no notes is left out, so the
        // summary lists only those present. Only warnings get a plural form, through Counted.
        if (counts[verdict] == 0) continue;
        const std::string name = VerdictName(verdict);
        summary +=
            (summary.empty() ? "" : ", ") + (verdict == SettingNote::Verdict::Warning
                                                 ? Counted(counts[verdict], name, name + "s")
                                                 : std::to_string(counts[verdict]) + " " + name);
    }
    std::vector<std::string> lines{"registry: " + source + ": " +
                                   (summary.empty() ? "no values" : summary)};
    for (const SettingNote& note : notes) lines.push_back(NoteLine(note));
    return lines;
}

nlohmann::json RegistryJson(const std::string& source, const std::vector<SettingNote>& notes) {
    nlohmann::json values = nlohmann::json::array();
    for (const SettingNote& note : notes) {
        nlohmann::json value = {{"line", note.line},
                                {"key", note.key},
                                {"status", VerdictName(note.verdict)},
                                {"reason", note.why}};
        // Line, key, status and reason are always present, the reason possibly empty. Name, type
        // and data appear only when non-empty.
        if (!note.name.empty()) value["name"] = note.name;
        if (!note.type.empty()) value["type"] = note.type;
        if (!note.data.empty()) value["data"] = note.data;
        values.push_back(std::move(value));
    }
    return {{"file", source}, {"values", std::move(values)}};
}

void ReportInputs(const Session& session, Output& output) {
    const SessionOptions& options = session.options();
    const size_t multiplexes = session.plan().multiplexes.size();
    if (options.plan_file.empty()) {
        output.Note("plan", {{"file", nullptr}, {"multiplexes", multiplexes}}, {});
    } else {
        output.Note("plan", {{"file", options.plan_file}, {"multiplexes", multiplexes}},
                    {"plan: " + Counted(multiplexes, "multiplex", "multiplexes") + " from " +
                     options.plan_file});
    }
    if (const auto& report = session.registry_report()) {
        std::vector<SettingNote> notes = ReviewRegFile(*report);
        output.Note("registry", RegistryJson(report->source, notes),
                    RegistryLines(report->source, notes));
    } else {
        output.Note("registry", {{"file", nullptr}, {"values", nlohmann::json::array()}}, {});
    }
}

}  // namespace dmbt
