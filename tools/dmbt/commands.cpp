/*
 * Builds the dmbt command line and dispatches it. CommandSet adds each subcommand with the common
 * options and keeps its run function. RunDmbt parses the arguments, runs the one subcommand that
 * parsed, and turns parse errors and exceptions into exit statuses.
 */
#include "tools/dmbt/commands.h"

#include <exception>

#include "tools/dmbt/exit_status.h"
#include "tools/dmbt/plug_command.h"

namespace dmbt {

CLI::App& CommandSet::Add(const std::string& name, const std::string& description, CommandRun run) {
    CLI::App* command = app_.add_subcommand(name, description);
    AddCommonOptions(*command, options_);
    commands_.emplace_back(command, std::move(run));
    return *command;
}

const CommandRun* CommandSet::Chosen() const {
    for (const auto& [command, run] : commands_) {
        // The first parsed subcommand wins; the result is null when none parsed.
        if (command->parsed()) return &run;
    }
    return nullptr;
}

void AddCommands(CommandSet& commands) {
    AddPlugCommand(commands);
}

int RunDmbt(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
            bool err_is_terminal) {
    Output output(out, err, err_is_terminal);
    output.SetJson(
        WantsJson(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end())));

    CLI::App app{"dmbt: drive the DMB-T/H receiver driver on a simulated machine"};
    app.require_subcommand(1);
    CommandSet commands(app);
    AddCommands(commands);

    std::vector<const char*> argv;
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::Success& help) {
        return app.exit(help, out, err);
    } catch (const CLI::ParseError& error) {
        int status = output.Error(error.what(), kExitUsage);
        if (!output.json()) err << "Run with --help for more information.\n";
        return status;
    }
    // Parsing succeeded, so the parsed option now decides.
    output.SetJson(commands.options().json);

    const CommandRun* run = commands.Chosen();
    if (run == nullptr) return output.Error("no subcommand given", kExitUsage);
    Invocation invocation{commands.options(), output};
    try {
        return (*run)(invocation);
    } catch (const UsageError& error) {
        return output.Error(error.what(), kExitUsage);
    } catch (const std::exception& error) {
        return output.Error(error.what(), kExitFailure);
    }
}

}  // namespace dmbt
