// The options every subcommand takes: the machine to build and how to report.
#pragma once

#include <CLI/CLI.hpp>

#include "tools/dmbt/session.h"

namespace dmbt {

struct CommonOptions {
    SessionOptions session;
    bool json = false;
};

// Adds --variant, --full-speed, --plan, --registry, --files, --debug and
// --json to `command`, bound to `options`.
void AddCommonOptions(CLI::App& command, CommonOptions& options);

}  // namespace dmbt
