// The command line: subcommands, each with the common options, and the one
// way a run ends (exit status and error, as text or as JSON).
//
// A subcommand plugs in with a function (AddPlugCommand, AddTuneCommand...)
// that calls CommandSet::Add, adds its own options to the CLI::App it gets
// back (AddFrequencyOption for frequencies), and is listed in AddCommands
// (commands.cpp). Its run function gets the parsed common options and the
// Output; it builds its Session, calls ReportInputs, and returns
// Output::Result's status, or throws UsageError (exit 2) for bad input it
// finds late, or any other exception (exit 1) for a failure.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/dmbt/report/output.h"
#include "tools/dmbt/session/common_options.h"

namespace dmbt {

struct Invocation {
    const CommonOptions& options;
    Output& output;
};

using CommandRun = std::function<int(Invocation&)>;

class CommandSet {
  public:
    explicit CommandSet(CLI::App& app) : app_(app) {}

    // Adds the subcommand `name` with the common options; `run` runs when it
    // is the one given.
    CLI::App& Add(const std::string& name, const std::string& description, CommandRun run);

    const CommonOptions& options() const { return options_; }
    bool Has(const std::string& name) const;
    // "plug, tune, ...": for messages.
    std::string Names() const;
    // The run of the subcommand given on the command line, once parsed.
    const CommandRun* Chosen() const;

  private:
    CLI::App& app_;
    CommonOptions options_;
    std::vector<std::pair<CLI::App*, CommandRun>> commands_;
};

// Every subcommand dmbt has.
void AddCommands(CommandSet& commands);

// Runs dmbt: `args` as main gets them, the program's name first, with the
// subcommands `add_commands` adds. Returns the process's exit status.
int RunDmbt(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool err_is_terminal,
            const std::function<void(CommandSet&)>& add_commands = AddCommands);

}  // namespace dmbt
