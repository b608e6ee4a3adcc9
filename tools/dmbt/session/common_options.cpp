/*
 * Registers the options every subcommand shares with CLI11, binding each to a field of
 * CommonOptions, and offers two helpers. One validator turns a file name that looks like an option
 * into a usage error. A frequency option parses its text through ParseFrequencyKhz and stores kHz.
 */
#include "tools/dmbt/session/common_options.h"

#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/session/frequency.h"

namespace dmbt {

void AddCommonOptions(CLI::App& command, CommonOptions& options) {
    SessionOptions& session = options.session;
    command
        .add_option("--variant", session.variant,
                    "receiver variant: 1 and 2 boot cold, 3 runs its firmware from ROM")
        ->check(CLI::IsMember({1, 2, 3}))
        ->capture_default_str();
    command.add_flag("--full-speed", session.full_speed,
                     "attach at full speed instead of high speed");
    // The files are checked as they are read (input_file.h), the same way as
    // every other file a run reads.
    command
        .add_option("--registry", session.registry_file, "load driver settings from a .reg file")
        ->check(InputFileName())
        ->type_name("FILE.reg");
    command
        .add_option("--plan", session.plan_file,
                    "put the receiver on the air of a broadcast plan (JSON)")
        ->check(InputFileName())
        ->type_name("FILE.json");
    command
        .add_option("--files", session.files_root,
                    "a folder that is the simulated machine's file system (page files)")
        ->check(CLI::ExistingDirectory);
    command.add_flag("--debug", session.debug, "print the driver's debugger output");
    command.add_flag("--json", options.json, "print the result, or the error, as JSON on stdout");
}

CLI::Validator InputFileName() {
    return CLI::Validator(
        [](std::string& value) {
            // A CLI11 validator returns an empty string to accept. "--json" is refused, while a
            // lone "-" and names such as "plan.json" pass.
            return value.size() > 1 && value[0] == '-'
                       ? "\"" + value + "\" is an option, not a file name"
                       : std::string();
        },
        "");
}

CLI::Option* AddFrequencyOption(CLI::App& command, const std::string& name, uint32_t& khz,
                                const std::string& description) {
    return command
        .add_option_function<std::string>(
            name,
            [name, &khz](const std::string& text) {
                // `khz` is written only when the text parses, and by reference, so the bound
                // variable must outlive the command-line parse.
                try {
                    khz = ParseFrequencyKhz(text);
                } catch (const UsageError& error) {
                    // The parser's own error, so that it ends like any bad argument.
                    throw CLI::ValidationError(name, error.what());
                }
            },
            description)
        ->type_name("FREQ");
}

}  // namespace dmbt
