/*
 * Routes a run's output. results_ is stdout until TakeStdout points it at stderr; progress, notes
 * and errors go to stderr. Under --json only the final object is printed, and notes gathered
 * through Note are merged into it by PrintJson.
 */
#include "tools/dmbt/report/output.h"

#include "tools/dmbt/report/exit_status.h"

namespace dmbt {

Output::Output(std::ostream& out, std::ostream& err, bool err_is_terminal)
    : out_(out), err_(err), err_is_terminal_(err_is_terminal) {}

void Output::ResultLine(const std::string& line) {
    if (!json_) *results_ << line << "\n" << std::flush;
}

void Output::Progress(const std::string& line) {
    if (!json_) err_ << line << "\n" << std::flush;
}

void Output::Note(const std::string& name, nlohmann::json value,
                  const std::vector<std::string>& lines) {
    // Kept even when printed as text; a later note with the same name replaces the earlier one.
    notes_[name] = std::move(value);
    if (json_) return;
    for (const std::string& line : lines) err_ << line << "\n";
    err_ << std::flush;
}

int Output::Result(const std::string& text, nlohmann::json object, const std::string& failure,
                   int failure_status) {
    const int status = failure.empty() ? kExitSuccess : failure_status;
    if (json_) {
        if (!failure.empty()) {
            object["error"] = failure;
            // exit_status appears only on failure.
            object["exit_status"] = status;
        }
        PrintJson(std::move(object));
        return status;
    }
    *results_ << text << std::flush;
    if (!failure.empty()) err_ << "dmbt: " << failure << "\n" << std::flush;
    return status;
}

int Output::Error(const std::string& message, int exit_status) {
    if (json_) {
        PrintJson({{"error", message}, {"exit_status", exit_status}});
    } else {
        err_ << "dmbt: " << message << "\n" << std::flush;
    }
    return exit_status;
}

void Output::PrintJson(nlohmann::json object) {
    for (auto& [name, value] : notes_.items()) {
        // A field the result object already has wins over a note with the same name.
        if (!object.contains(name)) object[name] = value;
    }
    // File names and file contents are the user's bytes: never let a stray
    // non-UTF-8 byte turn a report into an exception.
    *results_ << object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n"
              << std::flush;
}

bool WantsJson(const std::vector<std::string>& args) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A "--json" after "--" is an argument, not the flag; args[0], the program's name, is
        // skipped.
        if (arg == "--") return false;
        if (arg == "--json") return true;
    }
    return false;
}

}  // namespace dmbt
