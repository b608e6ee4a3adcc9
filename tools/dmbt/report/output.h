// Where a run says things. The result goes to stdout: text for people, or one
// JSON object for programs (--json). Everything else is for people and goes to
// stderr: what the run is doing, what it made of its input files, errors.
// Under --json an error is the JSON object on stdout instead, so that a
// program always has one object to read.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tools/dmbt/report/exit_status.h"

namespace dmbt {

class Output {
  public:
    Output(std::ostream& out, std::ostream& err, bool err_is_terminal);

    // Known once the command line is read; before that, see WantsJson.
    void SetJson(bool json) { json_ = json; }
    bool json() const { return json_; }
    bool err_is_terminal() const { return err_is_terminal_; }
    std::ostream& err() { return err_; }
    // Standard output, where a run may write data (a stream) in place of its
    // result; the result and every error then go to stderr.
    std::ostream& TakeStdout() {
        results_ = &err_;
        return out_;
    }

    // A line of the result printed as it comes (a monitor's), people only:
    // under --json the result object says it all at the end.
    void ResultLine(const std::string& line);
    // A line about the work under way: people only, so nothing under --json.
    void Progress(const std::string& line);
    // What the run made of its inputs: `lines` on stderr, or the field `name`
    // of whatever JSON object the run ends with.
    void Note(const std::string& name, nlohmann::json value, const std::vector<std::string>& lines);

    // Prints the command's result and returns the exit status: kExitSuccess
    // when `failure` is empty, else `failure_status` with `failure` said as
    // an error (on stderr, or as "error" and "exit_status" in the object).
    int Result(const std::string& text, nlohmann::json object, const std::string& failure = "",
               int failure_status = kExitFailure);
    // The one error path: "dmbt: <message>" on stderr, or
    // {"error": <message>, "exit_status": <status>} on stdout. Returns `exit_status`.
    int Error(const std::string& message, int exit_status);

  private:
    void PrintJson(nlohmann::json object);

    std::ostream& out_;
    std::ostream* results_ = &out_;
    std::ostream& err_;
    bool err_is_terminal_;
    bool json_ = false;
    nlohmann::json notes_ = nlohmann::json::object();
};

// Whether the arguments (the program's name first) ask for JSON, for errors
// found before or while they are parsed: "--json" anywhere before a "--".
bool WantsJson(const std::vector<std::string>& args);

}  // namespace dmbt
