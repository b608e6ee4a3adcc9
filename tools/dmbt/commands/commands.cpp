/*
 * Builds dmbt's command line from subcommands registered in a CommandSet, and turns each way a run
 * can end into an exit status through Output. Add gives every subcommand the same CommonOptions
 * object, so whichever subcommand CLI11 parses fills the one struct that Invocation later hands to
 * its run. RunDmbt registers the subcommands and checks that a subcommand was named before it
 * parses. It then parses, looks up the chosen run with Chosen, and maps exceptions from parsing or
 * from the run to kExitUsage or kExitFailure.
 */
#include "tools/dmbt/commands/commands.h"

#include <exception>

#include "tools/dmbt/commands/capture_command.h"
#include "tools/dmbt/commands/events_command.h"
#include "tools/dmbt/commands/gpnv_command.h"
#include "tools/dmbt/commands/mmi_command.h"
#include "tools/dmbt/commands/monitor_command.h"
#include "tools/dmbt/commands/plug_command.h"
#include "tools/dmbt/commands/scan_command.h"
#include "tools/dmbt/commands/soak_command.h"
#include "tools/dmbt/commands/tune_command.h"
#include "tools/dmbt/commands/vendor_command.h"
#include "tools/dmbt/report/exit_status.h"

namespace dmbt {

// Each subcommand gets its own copy of the common option definitions, all given options_, so those
// options are accepted after any subcommand name.
CLI::App& CommandSet::Add(const std::string& name, const std::string& description, CommandRun run) {
    CLI::App* command = app_.add_subcommand(name, description);
    AddCommonOptions(*command, options_);
    commands_.emplace_back(command, std::move(run));
    return *command;
}

// Returns the run of the first registered subcommand that CLI11 marks as parsed.
// require_subcommand(1) in RunDmbt allows exactly one, and nullptr means none was parsed.
const CommandRun* CommandSet::Chosen() const {
    for (const auto& [command, run] : commands_) {
        if (command->parsed()) return &run;
    }
    return nullptr;
}

bool CommandSet::Has(const std::string& name) const {
    for (const auto& command : commands_) {
        if (command.first->get_name() == name) return true;
    }
    return false;
}

// Joins the names in registration order, e.g. "plug, tune, scan". The result is empty when nothing
// was added.
std::string CommandSet::Names() const {
    std::string names;
    for (const auto& command : commands_) {
        names += (names.empty() ? "" : ", ") + command.first->get_name();
    }
    return names;
}

void AddCommands(CommandSet& commands) {
    AddPlugCommand(commands);
    AddTuneCommand(commands);
    AddScanCommand(commands);
    AddCaptureCommand(commands);
    AddGpnvCommand(commands);
    AddVendorCommand(commands);
    AddMmiCommand(commands);
    AddEventsCommand(commands);
    AddSoakCommand(commands);
    AddMonitorCommand(commands);
}

int RunDmbt(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool err_is_terminal, const std::function<void(CommandSet&)>& add_commands) {
    Output output(out, err, err_is_terminal);
    // JSON mode is guessed from the raw arguments first, so that usage errors found before or
    // during parsing are already written as JSON. It is set again from the parsed options once
    // parsing succeeds.
    output.SetJson(WantsJson(args));

    CLI::App app{"dmbt: drive the DMB-T/H receiver driver on a simulated machine"};
    app.require_subcommand(1);
    CommandSet commands(app);
    add_commands(commands);

    auto usage_error = [&](const std::string& message) {
        int status = output.Error(message, kExitUsage);
        if (!output.json()) err << "Run with --help for more information.\n";
        return status;
    };
    // Said plainly: the parser would only ask for a subcommand.
    bool named = false;
    // Any argument after the program name that is a registered subcommand, -h or --help counts as
    // naming one.
    for (size_t i = 1; i < args.size(); ++i) {
        named = named || commands.Has(args[i]) || args[i] == "-h" || args[i] == "--help";
    }
    if (!named) {
        // E.g. "dmbt tun 474MHz" reports unknown subcommand "tun", while "dmbt --json" or a bare
        // "dmbt" reports that no subcommand was given.
        const std::string first = args.size() > 1 ? args[1] : "";
        if (!first.empty() && first[0] != '-') {
            return usage_error("unknown subcommand \"" + first +
                               "\"; there are: " + commands.Names());
        }
        return usage_error("no subcommand given; there are: " + commands.Names());
    }

    // argv points into the strings of args, which live for the whole parse.
    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::Success& help) {
        // CLI11 reports --help as CLI::Success; app.exit prints the help and returns its status.
        return app.exit(help, out, err);
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }
    output.SetJson(commands.options().json);

    const CommandRun* run = commands.Chosen();
    if (run == nullptr) return usage_error("no subcommand given; there are: " + commands.Names());
    Invocation invocation{commands.options(), output};
    // A UsageError thrown late by a run keeps the usage status. Any other exception becomes a
    // failure with its message, including one not derived from std::exception.
    try {
        return (*run)(invocation);
    } catch (const UsageError& error) {
        return output.Error(error.what(), kExitUsage);
    } catch (const std::exception& error) {
        return output.Error(error.what(), kExitFailure);
    } catch (...) {
        return output.Error("an unexpected failure", kExitFailure);
    }
}

}  // namespace dmbt
