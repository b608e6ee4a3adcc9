// Loading a .reg file with an account of what it did: every value stored or
// deleted and every key deleted, with the line that asked for it, so that a
// tool can tell its user which of those settings mean anything to a driver.
// Registry::LoadRegFile and LoadRegText load the same way and drop the account.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/registry/registry.h"

namespace host {

// Settings exports are a few kilobytes; anything past this is not one, and
// reading it whole would only exhaust memory (think of /dev/zero).
constexpr size_t kRegFileMaxBytes = 4 * 1024 * 1024;

struct RegFileStep {
    enum class Action { SetValue, DeleteValue, DeleteKey };

    Action action = Action::SetValue;
    int line = 0;         // the value's or key's line in the file (its first, when continued)
    std::string key;      // as the kernel names it: "\Registry\Machine\..."
    std::string name;     // the value's name: empty for the default value ('@') and DeleteKey
    RegistryValue value;  // SetValue: the value as stored
    bool existed = true;  // DeleteValue, DeleteKey: there was something to delete
};

struct RegFileReport {
    std::string source;  // the file name (or the name given for text)
    std::vector<RegFileStep> steps;
};

// Reads a whole input file of at most `max_bytes`. Refuses, with
// std::runtime_error naming the file, what is not a regular file (a device, a
// FIFO, a folder) and what is larger.
std::string ReadBoundedFile(const std::string& file_path, size_t max_bytes);

// Bad input (not a regular file, larger than kRegFileMaxBytes, malformed)
// throws std::runtime_error naming the source and, for the contents, the line;
// what the file did up to that line stays in the registry.
RegFileReport LoadRegFileReporting(Registry& registry, const std::string& file_path);
RegFileReport LoadRegTextReporting(Registry& registry, const std::string& text,
                                   const std::string& source_name);

}  // namespace host
