/*
 * Converts between scanned programs and a channel file made of [name] sections with KEY = VALUE
 * lines. ChannelEntries turns one multiplex's tables into one entry per program. ChannelFileText
 * writes entries as text, and ParseChannelFile reads such text back; LoadChannelFile first reads
 * it from a path. The file holds frequency in hertz, while an entry holds kilohertz. A line that
 * cannot be read throws UsageError naming the source and the line number; unknown keys are
 * skipped.
 */
#include "tools/dmbt/scan/channel_file.h"

#include <sstream>

#include "tools/dmbt/graph/tuner_graph.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/session/input_file.h"

namespace dmbt {

namespace {

constexpr uint32_t kHzPerKhz = 1000;
constexpr uint32_t kHzPerMhz = 1000000;

// A name ends at its ']' and its line: neither may be in it.
std::string EntryName(const std::string& name, uint16_t service_id) {
    // A ']' would end the name early and a byte below 0x20, such as a newline, would break the
    // line, so ']' becomes ')' and those bytes are dropped. A name left empty becomes "service "
    // and the ID.
    std::string clean;
    for (char c : name) {
        if (c == ']') c = ')';
        if (static_cast<unsigned char>(c) >= 0x20) clean += c;
    }
    return clean.empty() ? "service " + std::to_string(service_id) : clean;
}

std::string Trim(const std::string& text) {
    // Strips spaces, tabs and the '\r' of a CRLF line from both ends; text that is all blank gives
    // "".
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

uint64_t Number(const std::string& value, uint64_t most, const std::string& where) {
    // Digits only, at most 10 of them, so stoull cannot overflow; signs, spaces and hex are
    // refused before the range test.
    if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
        value.size() > 10 || std::stoull(value) > most) {
        throw UsageError(where + "\"" + value + "\" is not a number from 0 to " +
                         std::to_string(most));
    }
    return std::stoull(value);
}

std::vector<uint16_t> Pids(const std::string& value, const std::string& where) {
    std::vector<uint16_t> pids;
    std::istringstream words(value);
    std::string word;
    while (words >> word) pids.push_back(static_cast<uint16_t>(Number(word, 0x1FFF, where)));
    return pids;
}

std::string PidList(const std::vector<uint16_t>& pids) {
    std::string text;
    for (uint16_t pid : pids) text += (text.empty() ? "" : " ") + std::to_string(pid);
    return text;
}

}  // namespace

std::vector<ChannelEntry> ChannelEntries(uint32_t frequency_khz, const PsiTables& tables) {
    std::vector<ChannelEntry> entries;
    for (const ProgramInfo& program : tables.programs) {
        ChannelEntry entry;
        entry.name = EntryName(program.name, program.number);
        entry.frequency_khz = frequency_khz;
        // Every entry gets the same bandwidth, kChannelBandwidthMhz in hertz, and delivery_system
        // is left as ChannelEntry sets it.
        entry.bandwidth_hz = kChannelBandwidthMhz * kHzPerMhz;
        entry.service_id = program.number;
        for (const ElementaryStream& stream : program.streams) {
            // A stream counted as neither video nor audio is left out of the entry.
            if (IsVideoStream(stream.stream_type)) entry.video_pids.push_back(stream.pid);
            if (IsAudioStream(stream.stream_type)) entry.audio_pids.push_back(stream.pid);
        }
        entries.push_back(entry);
    }
    return entries;
}

std::string ChannelFileText(const std::vector<ChannelEntry>& entries) {
    std::string text;
    for (const ChannelEntry& entry : entries) {
        // A blank line goes between sections, with none before the first.
        if (!text.empty()) text += "\n";
        // The name is cleaned again on writing, so a name set by other code cannot break the
        // section.
        text += "[" + EntryName(entry.name, entry.service_id) + "]\n";
        text += "\tSERVICE_ID = " + std::to_string(entry.service_id) + "\n";
        if (!entry.video_pids.empty()) text += "\tVIDEO_PID = " + PidList(entry.video_pids) + "\n";
        if (!entry.audio_pids.empty()) text += "\tAUDIO_PID = " + PidList(entry.audio_pids) + "\n";
        // Widened to 64 bits before multiplying by 1000, since a kilohertz figure above 4294967
        // would overflow 32 bits in hertz: 473143 kHz is written as 473143000.
        text += "\tFREQUENCY = " + std::to_string(uint64_t{entry.frequency_khz} * kHzPerKhz) + "\n";
        text += "\tBANDWIDTH_HZ = " + std::to_string(entry.bandwidth_hz) + "\n";
        text += "\tDELIVERY_SYSTEM = " + entry.delivery_system + "\n";
    }
    return text;
}

std::vector<ChannelEntry> ParseChannelFile(const std::string& text, const std::string& source) {
    std::vector<ChannelEntry> entries;
    // One flag per section, kept beside entries, so a missing FREQUENCY can be reported once the
    // whole file is read.
    std::vector<bool> has_frequency;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const std::string where =
            "--channels: " + source + ": line " + std::to_string(number) + ": ";
        line = Trim(line);
        // After trimming, blank lines and lines that start with '#' are skipped.
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t end = line.find(']');
            if (end == std::string::npos) throw UsageError(where + "an entry's name has no ']'");
            entries.push_back(ChannelEntry{});
            // Any text after the ']' is ignored, and "[]" gives an empty name.
            entries.back().name = line.substr(1, end - 1);
            has_frequency.push_back(false);
            continue;
        }
        const size_t equals = line.find('=');
        if (equals == std::string::npos) throw UsageError(where + "not KEY = VALUE");
        // Checked after the '=' test, so a stray line before any section reports "not KEY =
        // VALUE".
        if (entries.empty()) throw UsageError(where + "a key before the first [name]");
        const std::string key = Trim(line.substr(0, equals));
        const std::string value = Trim(line.substr(equals + 1));
        ChannelEntry& entry = entries.back();
        // Keys are case-sensitive, and a repeated key overwrites the earlier value; for PIDs it
        // replaces the whole list.
        if (key == "FREQUENCY") {
            const uint64_t hz = Number(value, 0xFFFFFFFFull * kHzPerKhz, where + "FREQUENCY ");
            // Hertz down to kilohertz, rounded down: 473142857 Hz becomes 473142 kHz.
            entry.frequency_khz = static_cast<uint32_t>(hz / kHzPerKhz);
            has_frequency.back() = true;
        } else if (key == "BANDWIDTH_HZ") {
            entry.bandwidth_hz =
                static_cast<uint32_t>(Number(value, 0xFFFFFFFF, where + key + " "));
        } else if (key == "SERVICE_ID") {
            entry.service_id = static_cast<uint16_t>(Number(value, 0xFFFF, where + key + " "));
        } else if (key == "VIDEO_PID") {
            entry.video_pids = Pids(value, where + key + " ");
        } else if (key == "AUDIO_PID") {
            entry.audio_pids = Pids(value, where + key + " ");
        } else if (key == "DELIVERY_SYSTEM") {
            entry.delivery_system = value;
        }
    }
    // Every section must have had a FREQUENCY; any other key may be absent and keeps
    // ChannelEntry's default.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!has_frequency[i]) {
            throw UsageError("--channels: " + source + ": [" + entries[i].name +
                             "] has no FREQUENCY");
        }
    }
    return entries;
}

std::vector<ChannelEntry> LoadChannelFile(const std::string& path) {
    // The text is read with kChannelFileMaxBytes passed as its limit, and the path is the source
    // named in errors.
    return ParseChannelFile(ReadInputFile("--channels", path, kChannelFileMaxBytes), path);
}

}  // namespace dmbt
