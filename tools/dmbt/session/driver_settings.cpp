/*
 * Judges every step of a parsed .reg file against what the driver reads. ReviewRegFile walks the
 * steps in file order. Deletions become Deleted notes, a value that a later step replaces or
 * deletes is Ignored, and so is a key's default value. Each remaining value goes through
 * ReviewValue, which sends the settings key to ReviewSetting (16-bit identity numbers) and the
 * instance key to ReviewPageSetting (text paths). Keys compare through NormalKey and names without
 * regard to case, and each note also holds the value's type and data as a .reg file would write
 * them.
 */
#include "tools/dmbt/session/driver_settings.h"

#include <cstdio>

#include "host/kernel/text.h"

namespace dmbt {

namespace {

using Verdict = SettingNote::Verdict;
using Action = host::RegFileStep::Action;

// The driver queries a setting into a buffer with room for this much data; a
// longer value fails the query and reads as not set.
constexpr size_t kSettingQueryBytes = 134;
// Of a setting's data, only the first two bytes count (little-endian).
constexpr size_t kSettingBytes = 2;
// The longest data a note shows in full.
constexpr size_t kShownBytes = 16;

struct Setting {
    const char* name;
    const char* meaning;  // what it sets; nullptr when nothing depends on it
};

// Only USB_VID and USB_PID carry a meaning; the other names are known, so they get their own
// reason for being ignored.
constexpr Setting kSettings[] = {
    {"USB_VID", "vendor ID"}, {"USB_PID", "product ID"},    {"DriverMode", nullptr},
    {"LANGUAGE", nullptr},    {"TUNER_INIT_MODE", nullptr}, {"USB_VID2", nullptr},
    {"USB_PID2", nullptr},    {"UNKNOWPARAM", nullptr},
};

constexpr char kGpnvConfig[] = "GPNVConfig";
constexpr char kMcmlFilePath[] = "MCMLFilePath";
constexpr char kCnMcmlFile[] = "CNMCMLFile";

// Keys compare as the registry compares them: without regard to case, and
// with empty components (a doubled or trailing '\') dropped.
std::string NormalKey(const std::string& path) {
    // Each non-empty component is lowercased and gets a leading '\': "\Registry\\Machine\" becomes
    // "\registry\machine", and an empty path becomes "".
    std::string out;
    std::string part;
    // Running to i == size flushes the last component without a trailing '\'.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '\\') {
            if (!part.empty()) out += "\\" + host::LowerAscii(part);
            part.clear();
        } else {
            part += path[i];
        }
    }
    return out;
}

bool SameName(const std::string& a, const std::string& b) {
    return host::LowerAscii(a) == host::LowerAscii(b);
}

// `key` is `ancestor` or lies below it.
bool Within(const std::string& key, const std::string& ancestor) {
    const std::string k = NormalKey(key);
    const std::string a = NormalKey(ancestor);
    // Comparing against `a` plus '\' keeps a sibling such as "...\PQXRTunerX" from counting as
    // below "...\PQXRTuner".
    return k == a || k.compare(0, a.size() + 1, a + "\\") == 0;
}

bool IsText(ULONG type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

std::string TypeName(ULONG type) {
    switch (type) {
        case REG_NONE:
            return "REG_NONE";
        case REG_SZ:
            return "REG_SZ";
        case REG_EXPAND_SZ:
            return "REG_EXPAND_SZ";
        case REG_BINARY:
            return "REG_BINARY";
        case REG_DWORD:
            return "REG_DWORD";
        case REG_MULTI_SZ:
            return "REG_MULTI_SZ";
        case REG_QWORD:
            return "REG_QWORD";
        default:
            return "type " + std::to_string(type);
    }
}

// UTF-16LE data up to its first NUL.
std::string Text(const std::vector<uint8_t>& data) {
    std::u16string wide;
    // i + 1 < size drops an odd trailing byte; the first NUL unit ends the text.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (unit == 0) break;
        wide += unit;
    }
    return host::Utf16ToUtf8(wide);
}

std::string Hex(unsigned value, int digits) {
    char text[16];
    // Zero-padded upper-case hex to `digits` places: Hex(0x1234, 4) is "1234", Hex(5, 4) is
    // "0005".
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

// The value as a .reg file writes it.
std::string DataText(const host::RegistryValue& value) {
    // Only a 4-byte DWORD is read as a number, little-endian: bytes 34 12 00 00 give
    // dword:00001234. Any other size falls through to the hex form.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        // The top byte is widened to uint32_t before the 24-bit shift, so a byte of 0x80 or more
        // does not shift into int's sign bit.
        uint32_t number = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                          static_cast<uint32_t>(value.data[3]) << 24;
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", number);
        return text;
    }
    if (value.type == REG_SZ) {
        std::string quoted = "\"";
        for (char c : Text(value.data)) {
            if (c == '\\' || c == '"') quoted += '\\';
            quoted += c;
        }
        return quoted + "\"";
    }
    // REG_BINARY writes as hex:, other types as hex(N): with the type in hex, e.g. hex(2): for
    // REG_EXPAND_SZ. Only the first 16 bytes are shown, then the full byte count.
    char kind[24] = "hex:";
    if (value.type != REG_BINARY) std::snprintf(kind, sizeof kind, "hex(%x):", value.type);
    std::string out = kind;
    for (size_t i = 0; i < value.data.size() && i < kShownBytes; ++i) {
        if (i != 0) out += ",";
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", value.data[i]);
        out += byte;
    }
    if (value.data.size() > kShownBytes) {
        out += ",... (" + std::to_string(value.data.size()) + " bytes)";
    }
    return out;
}

void Judge(SettingNote& note, Verdict verdict, const std::string& why) {
    note.verdict = verdict;
    note.why = why;
}

void ReviewSetting(const host::RegistryValue& value, SettingNote& note) {
    const Setting* setting = nullptr;
    for (const Setting& known : kSettings) {
        // There is no break, but the names in kSettings differ, so at most one entry can match.
        if (SameName(known.name, note.name)) setting = &known;
    }
    if (setting == nullptr) {
        return Judge(note, Verdict::Ignored,
                     "not a setting the driver reads; it acts on USB_VID and USB_PID");
    }
    if (setting->meaning == nullptr) {
        return Judge(note, Verdict::Ignored,
                     "the driver knows this setting, but nothing depends on it");
    }
    const std::vector<uint8_t>& data = value.data;
    // The length test comes before the others: data over 134 bytes reads as not set, whatever it
    // holds.
    if (data.size() > kSettingQueryBytes) {
        return Judge(note, Verdict::Ignored,
                     std::to_string(data.size()) + " bytes of data, more than the " +
                         std::to_string(kSettingQueryBytes) +
                         " the driver's query takes: it reads as not set");
    }
    if (data.empty()) return Judge(note, Verdict::Ignored, "no data: it reads as not set");
    // The first two bytes, little-endian; one byte alone has a high byte of 0. UTF-16 "1" (31 00
    // 00 00) gives 0x0031.
    unsigned number = data[0] | (data.size() > 1 ? data[1] << 8 : 0);
    const std::string meaning = setting->meaning;
    // 0000 and FFFF both mean not set, so the unit keeps its own ID.
    if (number == 0 || number == 0xFFFF) {
        return Judge(
            note, Verdict::Ignored,
            Hex(number, 4) + " means not set: the firmware keeps the unit's own " + meaning);
    }
    const std::string presents =
        "the firmware sent to a cold unit presents " + meaning + " " + Hex(number, 4);
    // Text types are checked before the trailing bytes, so a string is always reported as text,
    // even when its bytes after the first two are all zero.
    if (IsText(value.type)) {
        return Judge(note, Verdict::Warning,
                     "text, of which only the first two bytes count: " + presents +
                         "; write the number as dword:0000XXXX");
    }
    // Any non-zero byte past the first two is lost: dword 0x00011234 (34 12 01 00) presents 1234
    // with a warning.
    for (size_t i = kSettingBytes; i < data.size(); ++i) {
        if (data[i] != 0) {
            return Judge(note, Verdict::Warning, "only the low 16 bits count: " + presents);
        }
    }
    Judge(note, Verdict::Loaded, presents);
}

void ReviewPageSetting(const host::RegistryValue& value, SettingNote& note) {
    const char* folder_of = nullptr;
    if (SameName(note.name, kMcmlFilePath)) folder_of = "the diagnostics pages";
    if (SameName(note.name, kCnMcmlFile)) folder_of = "the command pages and their images";
    // GPNVConfig is accepted with no folder; it is judged by its text alone.
    if (folder_of == nullptr && !SameName(note.name, kGpnvConfig)) {
        return Judge(note, Verdict::Ignored,
                     std::string("not a value the driver reads here; it reads ") + kGpnvConfig +
                         ", " + kMcmlFilePath + " and " + kCnMcmlFile);
    }
    // Only REG_SZ and REG_EXPAND_SZ pass, so REG_MULTI_SZ gets a warning here even though IsText
    // counts it as text.
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) {
        return Judge(
            note, Verdict::Warning,
            "a " + TypeName(value.type) + " value: the driver reads it only as text (REG_SZ)");
    }
    const std::string text = Text(value.data);
    if (folder_of == nullptr) {
        // Only the exact text "0" disables; "00" or " 0" leave both enabled.
        return Judge(note, Verdict::Loaded,
                     text == "0" ? "System Setup and System Diagnostics are disabled"
                                 : "System Setup and System Diagnostics stay enabled; only \"0\" "
                                   "disables them");
    }
    if (text.empty()) {
        return Judge(note, Verdict::Warning,
                     std::string("empty: the driver finds none of ") + folder_of);
    }
    // "C:\pages" warns, while "C:\pages\" loads, because file names are appended to the path as it
    // stands.
    if (text.back() != '\\') {
        return Judge(note, Verdict::Warning,
                     "no trailing '\\': the driver appends file names directly, so none of " +
                         std::string(folder_of) + " are found");
    }
    Judge(note, Verdict::Loaded, std::string(folder_of) + " are read from " + text);
}

void ReviewValue(const host::RegistryValue& value, SettingNote& note) {
    const std::string instance_key = std::string(kInstanceKeyParent) + "\\" + kInstanceKeyName;
    // The key must match exactly after normalising; a subkey of the settings key falls through to
    // the last judgement.
    if (NormalKey(note.key) == NormalKey(kSettingsKey)) return ReviewSetting(value, note);
    if (NormalKey(note.key) == NormalKey(instance_key)) return ReviewPageSetting(value, note);
    // The parent itself or any other key below it, such as another instance, gets this more
    // specific reason.
    if (Within(note.key, kInstanceKeyParent)) {
        return Judge(
            note, Verdict::Ignored,
            std::string("the driver reads only the instance key ") + kInstanceKeyName + " here");
    }
    Judge(note, Verdict::Ignored, "the driver reads no settings from this key");
}

// A later step of the file that undoes the value stored at `index`, or null.
const host::RegFileStep* Undoing(const std::vector<host::RegFileStep>& steps, size_t index) {
    // The first later step wins: a key deletion at or above this value's key, or any set or
    // deletion of the same name in the same key.
    const host::RegFileStep& set = steps[index];
    for (size_t i = index + 1; i < steps.size(); ++i) {
        const host::RegFileStep& later = steps[i];
        if (later.action == Action::DeleteKey && Within(set.key, later.key)) return &later;
        if (later.action != Action::DeleteKey && SameName(later.name, set.name) &&
            NormalKey(later.key) == NormalKey(set.key))
            return &later;
    }
    return nullptr;
}

}  // namespace

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
        case Verdict::Loaded:
            return "loaded";
        case Verdict::Warning:
            return "warning";
        case Verdict::Ignored:
            return "ignored";
        case Verdict::Deleted:
            return "deleted";
    }
    // Reached only for a value outside the enumerators, since each of the four returns inside the
    // switch.
    return "unknown";
}

std::vector<SettingNote> ReviewRegFile(const host::RegFileReport& report) {
    std::vector<SettingNote> notes;
    for (size_t i = 0; i < report.steps.size(); ++i) {
        const host::RegFileStep& step = report.steps[i];
        SettingNote note;
        note.line = step.line;
        note.key = step.key;
        if (step.action == Action::DeleteKey) {
            // A key that existed leaves `why` empty; only a missing key is explained.
            Judge(note, Verdict::Deleted, step.existed ? "" : "there was no such key");
            notes.push_back(std::move(note));
            continue;
        }
        // "@" marks a key's default value, as a .reg file writes it.
        note.name = step.name.empty() ? "@" : step.name;
        if (step.action == Action::DeleteValue) {
            Judge(note, Verdict::Deleted, step.existed ? "" : "there was no such value");
            notes.push_back(std::move(note));
            continue;
        }
        note.type = TypeName(step.value.type);
        note.data = DataText(step.value);
        if (const host::RegFileStep* later = Undoing(report.steps, i)) {
            Judge(note, Verdict::Ignored,
                  std::string(later->action == Action::SetValue ? "replaced" : "deleted") +
                      " at line " + std::to_string(later->line));
        } else if (step.name.empty()) {
            // Default values are set aside here, before ReviewValue looks at the key.
            Judge(note, Verdict::Ignored, "the driver reads no key's default value");
        } else {
            ReviewValue(step.value, note);
        }
        notes.push_back(std::move(note));
    }
    return notes;
}

}  // namespace dmbt
