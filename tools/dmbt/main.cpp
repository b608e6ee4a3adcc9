// dmbt: plugs a simulated DMB-T/H receiver into a simulated machine and drives
// the driver through the platform's entry points, as the TV stack or the
// vendor application would.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "tools/dmbt/plug_command.h"

namespace {

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"dmbt: drive the DMB-T/H receiver driver on a simulated machine"};
    app.require_subcommand(1);

    dmbt::PlugOptions plug;
    CLI::App* plug_command =
        app.add_subcommand("plug", "plug a receiver and bring it up through plug and play");
    plug_command
        ->add_option("--variant", plug.session.variant,
                     "receiver variant: 1 and 2 boot cold, 3 runs its firmware from ROM")
        ->check(CLI::IsMember({1, 2, 3}))
        ->capture_default_str();
    plug_command->add_flag("--full-speed", plug.session.full_speed,
                           "attach at full speed instead of high speed");
    plug_command
        ->add_option("--registry", plug.session.registry_file,
                     "load driver settings from a .reg file")
        ->check(CLI::ExistingFile);
    plug_command
        ->add_option("--plan", plug.session.plan_file,
                     "put the receiver on the air of a broadcast plan (JSON)")
        ->check(CLI::ExistingFile);
    plug_command->add_flag("--debug", plug.session.debug, "print the driver's debugger output");
    plug_command->add_flag("--json", plug.json, "print the summary as JSON");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& help) {
        return app.exit(help);
    } catch (const CLI::ParseError& error) {
        app.exit(error);
        return kUsageError;
    }

    try {
        if (plug_command->parsed()) return dmbt::RunPlug(plug);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "dmbt: %s\n", error.what());
        return 1;
    }
    return kUsageError;
}
