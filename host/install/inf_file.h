// An installation information (INF) file as the platform's setup reads one:
// [sections] of entries, each entry an optional key before '=' and a list of
// comma-separated fields; ';' starts a comment outside quotes, a '\' that
// ends a line joins the next one, a quoted field keeps its commas and
// semicolons and reads "" as one quote. %name% in a key or field is replaced
// by the [Strings] entry of that name (names compare without regard to case),
// %% is one percent sign, and %<number>% (a directory id) is kept for the
// installer to resolve. Section names and keys compare without regard to case.
#pragma once

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// Installation packages are a few kilobytes.
constexpr size_t kInfFileMaxBytes = 1024 * 1024;

struct InfEntry {
    int line = 0;     // the entry's first line in the file
    std::string key;  // empty for an entry without '='
    std::vector<std::string> fields;
};

// Bad input, and a question the file cannot answer, names the source and,
// where there is one, the line: "<source>:<line>: <message>".
class InfError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class InfFile {
  public:
    // `folder`: where the package's source files are.
    static InfFile FromText(const std::string& text, const std::string& source_name,
                            const std::string& folder = {});
    // Refuses, naming the file, what is not a regular file or is larger than
    // kInfFileMaxBytes.
    static InfFile FromFile(const std::string& file_path);

    const std::string& source() const { return source_; }
    // The folder the file came from (empty for text): source files of the
    // package are found relative to it.
    const std::string& folder() const { return folder_; }

    bool HasSection(const std::string& name) const;
    // The entries of a section; a missing section throws, naming it and the
    // line that asked for it (0: no line).
    const std::vector<InfEntry>& Section(const std::string& name, int asked_at = 0) const;
    // The entries of a section with this key, in order.
    std::vector<InfEntry> Entries(const std::string& section, const std::string& key) const;
    // The first field of the first entry with this key, if there is one.
    std::optional<std::string> Value(const std::string& section, const std::string& key) const;

    // Throws InfError "<source>:<line>: <message>" ("<source>: <message>" for line 0).
    [[noreturn]] void Fail(int line, const std::string& message) const;

  private:
    struct RawLine {
        int line = 0;
        std::string text;
    };
    struct SectionData {
        std::string name;  // as the file spells it
        int line = 0;
        std::vector<RawLine> raw;
        std::vector<InfEntry> entries;
    };

    void ParseStrings();
    void ParseSection(SectionData& section) const;
    std::string Substitute(const std::string& text, int line) const;

    std::string source_;
    std::string folder_;
    std::map<std::string, SectionData> sections_;  // by lower-case name
    std::map<std::string, std::string> strings_;   // by lower-case name
};

}  // namespace host
