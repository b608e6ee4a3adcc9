/*
 * Parses INF text in two passes. The first splits it into physical lines, drops a leading UTF-8
 * byte order mark, strips comments and carriage returns, joins lines ending in '\', and files each
 * logical line under its section with the number of its first physical line. The second parses
 * [Strings] first, so that every other section's keys and fields can have their %name% tokens
 * replaced while they are split into InfEntry values. Every error goes through Fail, which throws,
 * so no check is followed by code that assumes it passed.
 */
#include "host/install/inf_file.h"

#include <cctype>
#include <filesystem>

#include "host/kernel/text.h"
#include "host/registry/reg_file.h"

namespace host {

namespace {

// True for an optional '-' followed by at least one digit: "11" and "-1" are directory ids, while
// "", "-" and "1a" are not.
bool IsDirectoryId(const std::string& token) {
    if (token.empty()) return false;
    size_t first = token[0] == '-' ? 1 : 0;
    if (first == token.size()) return false;
    for (size_t i = first; i < token.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(token[i]))) return false;
    return true;
}

// A physical line without its comment; `open_quote` tells whether a quote
// was left open.
std::string WithoutComment(const std::string& line, bool* open_quote) {
    // Each '"' toggles the quoted state, so a doubled quote inside a quoted field toggles twice
    // and leaves it quoted; a ';' counts only outside quotes.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        if (line[i] == ';' && !quoted) {
            *open_quote = false;
            return line.substr(0, i);
        }
    }
    *open_quote = quoted;
    return line;
}

// Splits at `separator` outside quotes.
std::vector<std::string> SplitOutsideQuotes(const std::string& text, char separator) {
    // Starts with one empty part, so empty text gives one empty field and "a,,b" gives three; the
    // quotes stay in the parts for Substitute to remove.
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == separator && !quoted) {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    return parts;
}

// Where the key ends: the first '=' outside quotes, or npos.
size_t KeyEnd(const std::string& text) {
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') quoted = !quoted;
        if (text[i] == '=' && !quoted) return i;
    }
    return std::string::npos;
}

}  // namespace

InfFile InfFile::FromFile(const std::string& file_path) {
    return FromText(ReadBoundedFile(file_path, kInfFileMaxBytes), file_path,
                    std::filesystem::path(file_path).parent_path().string());
}

InfFile InfFile::FromText(const std::string& text, const std::string& source_name,
                          const std::string& folder) {
    InfFile inf;
    inf.source_ = source_name;
    inf.folder_ = folder;
    std::string body = text;
    // A UTF-8 byte order mark before the first line is dropped.
    if (body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.erase(0, 3);

    SectionData* current = nullptr;
    std::string pending;  // a line continued with '\'
    int pending_line = 0;
    int number = 0;
    size_t start = 0;
    // The loop uses <= rather than <, so text ending in '\n' still passes once more with an empty
    // last line, and text without a final newline keeps its last line.
    while (start <= body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string physical = body.substr(start, end - start);
        start = end + 1;
        ++number;
        if (!physical.empty() && physical.back() == '\r') physical.pop_back();
        if (physical.find('\0') != std::string::npos) inf.Fail(number, "a NUL byte in the text");

        bool open_quote = false;
        std::string line = TrimSpace(WithoutComment(physical, &open_quote));
        if (open_quote) inf.Fail(number, "a quote is not closed");
        // A logical line takes the number of its first physical line, so errors point where a
        // continued entry starts.
        if (pending.empty()) pending_line = number;
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            pending += line;
            // start past the end means this was the last physical line, so nothing remains to
            // join.
            if (start > body.size())
                inf.Fail(pending_line, "the file ends inside a continued line");
            continue;
        }
        line = TrimSpace(pending + line);
        pending.clear();
        if (line.empty()) continue;

        if (line[0] == '[') {
            if (line.back() != ']') inf.Fail(pending_line, "a section name without its ']'");
            std::string name = TrimSpace(line.substr(1, line.size() - 2));
            if (name.empty()) inf.Fail(pending_line, "a section without a name");
            // Sections are keyed by lower-case name; a repeated header reopens the same section,
            // keeping the first spelling and line and appending to its lines.
            SectionData& section = inf.sections_[LowerAscii(name)];
            if (section.line == 0) {
                section.name = name;
                section.line = pending_line;
            }
            current = &section;
            continue;
        }
        if (!current) inf.Fail(pending_line, "an entry before the first section");
        current->raw.push_back({pending_line, line});
    }

    // [Strings] is parsed first because Substitute, used for every other section, reads strings_.
    inf.ParseStrings();
    for (auto& [name, section] : inf.sections_)
        if (name != "strings") inf.ParseSection(section);
    return inf;
}

void InfFile::ParseStrings() {
    auto found = sections_.find("strings");
    if (found == sections_.end()) return;
    for (const RawLine& raw : found->second.raw) {
        size_t equals = KeyEnd(raw.text);
        if (equals == std::string::npos) Fail(raw.line, "a string without '='");
        std::string name = TrimSpace(raw.text.substr(0, equals));
        if (name.empty()) Fail(raw.line, "a string without a name");
        std::string value = TrimSpace(raw.text.substr(equals + 1));
        // A quoted value is taken whole, commas and all.
        std::string text;
        bool quoted = false;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] != '"') {
                text += value[i];
            } else if (quoted && i + 1 < value.size() && value[i + 1] == '"') {
                text += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        }
        // A duplicate name keeps its first value, since emplace does not replace an existing key;
        // the entry list still records both.
        strings_.emplace(LowerAscii(name), text);
        found->second.entries.push_back({raw.line, name, {text}});
    }
}

std::string InfFile::Substitute(const std::string& field, int line) const {
    // Quotes and %name% tokens, one character at a time, so that a string's
    // own quotes or commas stay text.
    std::string out;
    bool quoted = false;
    for (size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        if (c == '"') {
            if (quoted && i + 1 < field.size() && field[i + 1] == '"') {
                out += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
            continue;
        }
        if (c != '%') {
            out += c;
            continue;
        }
        // The token runs to the next '%': %% is a literal percent, a directory id such as %11%
        // stays in place for the installer, and any other name must be in [Strings], looked up in
        // lower case.
        size_t close = field.find('%', i + 1);
        if (close == std::string::npos) Fail(line, "a '%' without its closing '%'");
        std::string token = field.substr(i + 1, close - i - 1);
        i = close;
        if (token.empty()) {
            out += '%';
        } else if (IsDirectoryId(token)) {
            out += "%" + token + "%";
        } else {
            auto found = strings_.find(LowerAscii(token));
            if (found == strings_.end()) Fail(line, "no string %" + token + "% in [Strings]");
            // The replacement is not scanned again, so a string that holds %x% stays literal.
            out += found->second;
        }
    }
    return out;
}

void InfFile::ParseSection(SectionData& section) const {
    for (const RawLine& raw : section.raw) {
        InfEntry entry;
        entry.line = raw.line;
        std::string rest = raw.text;
        size_t equals = KeyEnd(rest);
        // The key is substituted like a field; with no '=' outside quotes the key stays empty and
        // the whole text becomes fields.
        if (equals != std::string::npos) {
            entry.key = TrimSpace(Substitute(TrimSpace(rest.substr(0, equals)), raw.line));
            if (entry.key.empty()) Fail(raw.line, "an entry with '=' and no key");
            rest = rest.substr(equals + 1);
        }
        for (const std::string& part : SplitOutsideQuotes(rest, ','))
            entry.fields.push_back(Substitute(TrimSpace(part), raw.line));
        section.entries.push_back(std::move(entry));
    }
}

bool InfFile::HasSection(const std::string& name) const {
    return sections_.count(LowerAscii(name)) != 0;
}

const std::vector<InfEntry>& InfFile::Section(const std::string& name, int asked_at) const {
    auto found = sections_.find(LowerAscii(name));
    if (found == sections_.end()) Fail(asked_at, "no section [" + name + "]");
    return found->second.entries;
}

std::vector<InfEntry> InfFile::Entries(const std::string& section, const std::string& key) const {
    std::vector<InfEntry> out;
    auto found = sections_.find(LowerAscii(section));
    if (found == sections_.end()) return out;
    // Keys compare in lower case, so HKR and hkr match; a missing section gives an empty list
    // rather than throwing as Section does.
    for (const InfEntry& entry : found->second.entries)
        if (LowerAscii(entry.key) == LowerAscii(key)) out.push_back(entry);
    return out;
}

std::optional<std::string> InfFile::Value(const std::string& section,
                                          const std::string& key) const {
    std::vector<InfEntry> entries = Entries(section, key);
    // Only the first matching entry counts, even if a later entry has the same key.
    if (entries.empty() || entries[0].fields.empty()) return std::nullopt;
    return entries[0].fields[0];
}

void InfFile::Fail(int line, const std::string& message) const {
    if (line == 0) throw InfError(source_ + ": " + message);
    throw InfError(source_ + ":" + std::to_string(line) + ": " + message);
}

}  // namespace host
