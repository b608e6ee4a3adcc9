// The .reg file loader: the format the platform's registry editor exports.
#include "host/registry/reg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "host/kernel/text.h"

namespace host {

namespace {

constexpr size_t kMiB = 1024 * 1024;

class RegFileError : public std::runtime_error {
  public:
    // Every parse error reads source:line: message, where the line is the first physical line of
    // the logical line that failed.
    RegFileError(const std::string& source, int line, const std::string& message)
        : std::runtime_error(source + ":" + std::to_string(line) + ": " + message) {}
};

// Folds ASCII case over the prefix's length only, so "hklm\x" matches "HKLM"; a text shorter than
// the prefix never matches.
bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Maps a root as the editor names it to the kernel's name.
bool KernelPath(const std::string& key, std::string* path) {
    static const std::pair<const char*, const char*> kRoots[] = {
        {"HKEY_LOCAL_MACHINE", "\\Registry\\Machine"},
        {"HKLM", "\\Registry\\Machine"},
        {"HKEY_USERS", "\\Registry\\User"},
        {"HKU", "\\Registry\\User"},
        {"HKEY_CLASSES_ROOT", "\\Registry\\Machine\\SOFTWARE\\Classes"},
        {"HKCR", "\\Registry\\Machine\\SOFTWARE\\Classes"},
        {"\\Registry", "\\Registry"},
    };
    for (const auto& root : kRoots) {
        std::string prefix = root.first;
        if (!StartsWithNoCase(key, prefix)) continue;
        // A root matches only whole: "HKLM" and "HKLM\SOFTWARE" map, but "HKLMX" does not. The
        // rest of the key is appended unchanged, so HKLM\SOFTWARE becomes
        // \Registry\Machine\SOFTWARE, and a name starting with \Registry passes through as it is.
        if (key.size() > prefix.size() && key[prefix.size()] != '\\') continue;
        *path = std::string(root.second) + key.substr(prefix.size());
        return true;
    }
    return false;
}

class Parser {
  public:
    Parser(Registry& registry, RegFileReport& report)
        : registry_(registry), report_(report), source_(report.source) {}

    // Blank lines and lines starting with ';' are skipped everywhere, even before the header. The
    // first other line must be one of the two header forms. After it, a line starting with '['
    // names a key and any other line is a value. Each line changes the registry as it is read, so
    // whatever came before a line that throws stays done.
    void Load(const std::string& text) {
        std::vector<std::pair<int, std::string>> lines = LogicalLines(text);
        bool header_seen = false;
        for (const auto& entry : lines) {
            line_ = entry.first;
            std::string line = TrimSpace(entry.second);
            if (line.empty() || line[0] == ';') continue;
            if (!header_seen) {
                if (line != "Windows Registry Editor Version 5.00" && line != "REGEDIT4")
                    Fail("expected \"Windows Registry Editor Version 5.00\"");
                header_seen = true;
                continue;
            }
            if (line[0] == '[') {
                KeyLine(line);
            } else {
                ValueLine(line);
            }
        }
        if (!header_seen) {
            line_ = 1;
            Fail("empty file: expected \"Windows Registry Editor Version 5.00\"");
        }
    }

  private:
    [[noreturn]] void Fail(const std::string& message) {
        throw RegFileError(source_, line_, message);
    }

    // Physical lines joined where one ends with a backslash, each logical line
    // numbered by its first physical line.
    static std::vector<std::pair<int, std::string>> LogicalLines(const std::string& text) {
        std::vector<std::pair<int, std::string>> lines;
        std::istringstream in(text);
        std::string physical;
        std::string logical;
        int number = 0;
        int first = 0;
        bool continuing = false;
        while (std::getline(in, physical)) {
            ++number;
            // Lines ending in CR LF lose the CR; a UTF-8 byte order mark is dropped only from the
            // first line.
            if (!physical.empty() && physical.back() == '\r') physical.pop_back();
            if (number == 1 && physical.compare(0, 3, "\xEF\xBB\xBF") == 0)
                physical.erase(0, 3);  // a UTF-8 byte order mark
            std::string piece = continuing ? TrimSpace(physical) : physical;
            if (!continuing) first = number;
            std::string trimmed = TrimSpace(piece);
            // Only value data continues; a key line or a comment never does.
            bool continues = !trimmed.empty() && trimmed.back() == '\\' && trimmed[0] != '[' &&
                             trimmed[0] != ';' && trimmed.find('=') != std::string::npos;
            // Once inside a continuation, any line ending in a backslash continues, whether or not
            // it has '=' or starts with '['.
            if (continuing) continues = !trimmed.empty() && trimmed.back() == '\\';
            if (continues) {
                trimmed.pop_back();
                logical += trimmed;
                continuing = true;
                continue;
            }
            logical += piece;
            lines.emplace_back(first, logical);
            logical.clear();
            continuing = false;
        }
        // A file that ends inside a continuation still yields the partial line, and the parser
        // then judges it like any other.
        if (continuing) lines.emplace_back(first, logical);
        return lines;
    }

    void KeyLine(const std::string& line) {
        if (line.back() != ']') Fail("a key line must end with ']'");
        std::string name = line.substr(1, line.size() - 2);
        // A leading '-' makes the line a key deletion. The deletion is recorded with whether the
        // key existed, and it leaves no current key, so a value line after it fails until the next
        // key line.
        bool remove = !name.empty() && name[0] == '-';
        if (remove) name.erase(0, 1);
        std::string path;
        if (name.empty() || !KernelPath(name, &path))
            Fail("unknown registry root in [" + name + "]");
        if (remove) {
            bool existed = registry_.DeleteKey(path);
            Record(RegFileStep::Action::DeleteKey, path, "", existed);
            key_.clear();
            return;
        }
        // The key is created at once, even if no value follows, and becomes the target of later
        // value lines.
        registry_.CreateKey(path);
        key_ = path;
    }

    void ValueLine(const std::string& line) {
        if (key_.empty()) Fail("a value outside any key");
        size_t pos = 0;
        std::string name;
        // '@' stands for the key's default value, whose name stays empty.
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] == '"') {
            name = QuotedString(line, &pos);
        } else {
            Fail("a value name must be quoted or '@'");
        }
        while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos]))) ++pos;
        if (pos >= line.size() || line[pos] != '=') Fail("expected '=' after the value name");
        std::string data = TrimSpace(line.substr(pos + 1));
        // Data of '-' deletes the value and records whether it existed; every other form is
        // recorded as SetValue with existed true.
        if (data == "-") {
            bool existed = registry_.DeleteValue(key_, name);
            Record(RegFileStep::Action::DeleteValue, key_, name, existed);
            return;
        }
        if (!data.empty() && data[0] == '"') {
            size_t end = 0;
            std::string text = QuotedString(data, &end);
            // Anything but spaces after the closing quote is refused, as in "a" b.
            if (TrimSpace(data.substr(end)).size() != 0) Fail("text after the closing quote");
            registry_.SetString(key_, name, text);
        } else if (StartsWithNoCase(data, "dword:")) {
            std::string digits = data.substr(6);
            // At most 8 hex digits, so the value always fits 32 bits: dword:1f sets 31.
            if (digits.empty() || digits.size() > 8) Fail("a dword needs 1 to 8 hex digits");
            registry_.SetDword(key_, name, static_cast<uint32_t>(HexNumber(digits)));
        } else if (StartsWithNoCase(data, "hex")) {
            HexValue(name, data);
        } else {
            Fail("unknown value data \"" + data + "\"");
        }
        Record(RegFileStep::Action::SetValue, key_, name, true);
    }

    void Record(RegFileStep::Action action, const std::string& key, const std::string& name,
                bool existed) {
        RegFileStep step;
        step.action = action;
        step.line = line_;
        step.key = key;
        step.name = name;
        step.existed = existed;
        if (action == RegFileStep::Action::SetValue) {
            // Read back rather than rebuilt, so the account shows what the
            // registry holds whatever form the file wrote it in.
            std::optional<RegistryValue> stored = registry_.GetValue(key, name);
            if (stored) step.value = *stored;
        }
        report_.steps.push_back(std::move(step));
    }

    std::string QuotedString(const std::string& text, size_t* end) {
        std::string out;
        size_t i = 1;
        for (; i < text.size(); ++i) {
            char c = text[i];
            if (c == '"') {
                *end = i + 1;
                return out;
            }
            if (c == '\\') {
                if (i + 1 >= text.size()) break;
                char next = text[++i];
                if (next != '\\' && next != '"') Fail(std::string("unknown escape \\") + next);
                out += next;
                continue;
            }
            out += c;
        }
        Fail("a string without its closing quote");
    }

    // Accepts either letter case and builds four bits per digit; callers limit the count to 8 or 2
    // digits, so the result never exceeds 32 bits.
    uint64_t HexNumber(const std::string& digits) {
        uint64_t value = 0;
        for (char c : digits) {
            int digit;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                digit = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                digit = c - 'A' + 10;
            } else {
                Fail("not a hex number: " + digits);
            }
            value = value << 4 | static_cast<uint64_t>(digit);
        }
        return value;
    }

    void HexValue(const std::string& name, const std::string& data) {
        ULONG type = REG_BINARY;
        size_t colon = data.find(':');
        if (colon == std::string::npos) Fail("expected ':' after hex");
        std::string kind = data.substr(0, colon);
        // Plain hex keeps REG_BINARY. A longer kind must read hex(t) with 1 to 8 hex digits
        // inside: hex(7) gives type 7 and hex(b) gives type 11.
        if (kind.size() > 3) {
            if (kind.size() < 6 || kind[3] != '(' || kind.back() != ')')
                Fail("expected hex(<type>): in \"" + kind + "\"");
            std::string digits = kind.substr(4, kind.size() - 5);
            if (digits.empty() || digits.size() > 8) Fail("bad value type in \"" + kind + "\"");
            type = static_cast<ULONG>(HexNumber(digits));
        }
        std::vector<uint8_t> bytes;
        std::string list = TrimSpace(data.substr(colon + 1));
        // An empty list after the colon stores zero bytes.
        if (!list.empty()) {
            std::stringstream items(list);
            std::string item;
            while (std::getline(items, item, ',')) {
                item = TrimSpace(item);
                if (item.empty() || item.size() > 2) Fail("bad byte \"" + item + "\" in hex data");
                bytes.push_back(static_cast<uint8_t>(HexNumber(item)));
            }
            // getline drops a trailing empty field, so a list ending in ',' would pass unseen
            // without this check; an empty field in the middle already fails above.
            if (list.back() == ',') Fail("hex data ends with ','");
        }
        // Typed data is checked for size: 4 bytes for REG_DWORD, 8 for REG_QWORD and an even count
        // for the three UTF-16 text types; other types take any length.
        if (type == REG_DWORD && bytes.size() != 4) Fail("hex(4) needs 4 bytes");
        if (type == REG_QWORD && bytes.size() != 8) Fail("hex(b) needs 8 bytes");
        if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) &&
            bytes.size() % 2 != 0)
            Fail("UTF-16 text needs an even number of bytes");
        registry_.SetValue(key_, name, type, std::move(bytes));
    }

    Registry& registry_;
    RegFileReport& report_;
    std::string source_;
    std::string key_;
    int line_ = 0;
};

}  // namespace

// Opens without blocking (a FIFO would wait for a writer) and checks what was
// opened, not what the name pointed at a moment before.
std::string ReadBoundedFile(const std::string& file_path, size_t max_bytes) {
    int fd = ::open(file_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(file_path + ": cannot open: " + std::strerror(errno));
    // Example: a limit of 2 MiB reads "larger than 2 MiB", and one of 1000 bytes reads "larger
    // than 1000 bytes".
    const std::string too_large =
        "larger than " + (max_bytes % kMiB == 0 ? std::to_string(max_bytes / kMiB) + " MiB"
                                                : std::to_string(max_bytes) + " bytes");
    std::string problem;
    std::string bytes;
    struct stat info;
    // Each failure is kept in problem, so the descriptor is closed before the single throw at the
    // end.
    if (::fstat(fd, &info) != 0) {
        problem = std::string("cannot read the file's status: ") + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "not a regular file";
    } else if (static_cast<uint64_t>(info.st_size) > max_bytes) {
        problem = too_large;
    } else {
        // The file may grow while it is read; never take more than the limit.
        char buffer[65536];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) != 0) {
            if (got < 0) {
                // An interrupted read is retried; any other error ends the read.
                if (errno == EINTR) continue;
                problem = std::string("read error: ") + std::strerror(errno);
                break;
            }
            bytes.append(buffer, static_cast<size_t>(got));
            // Stops as soon as the total passes the limit, so at most one buffer beyond max_bytes
            // is ever held.
            if (bytes.size() > max_bytes) {
                problem = too_large;
                break;
            }
        }
    }
    ::close(fd);
    if (!problem.empty()) throw std::runtime_error(file_path + ": " + problem);
    return bytes;
}

RegFileReport LoadRegFileReporting(Registry& registry, const std::string& file_path) {
    std::string bytes = ReadBoundedFile(file_path, kRegFileMaxBytes);
    // The editor writes UTF-16LE files; convert those to UTF-8 first.
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        // Starting at 2 skips the byte order mark, and a last odd byte is dropped.
        std::u16string wide;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                          static_cast<uint8_t>(bytes[i + 1]) << 8);
        bytes = Utf16ToUtf8(wide);
    }
    return LoadRegTextReporting(registry, bytes, file_path);
}

RegFileReport LoadRegTextReporting(Registry& registry, const std::string& text,
                                   const std::string& source_name) {
    RegFileReport report;
    report.source = source_name;
    // The parser fills the report as it goes; a parse error throws past it, so no report comes
    // back from a failed load.
    Parser(registry, report).Load(text);
    return report;
}

// Both members drop the report and keep only the registry changes and any exception.
void Registry::LoadRegFile(const std::string& file_path) {
    LoadRegFileReporting(*this, file_path);
}

void Registry::LoadRegText(const std::string& text, const std::string& source_name) {
    LoadRegTextReporting(*this, text, source_name);
}

}  // namespace host
