// The options every subcommand takes: the machine to build and how to report.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "tools/dmbt/session/session.h"

namespace dmbt {

struct CommonOptions {
    SessionOptions session;
    bool json = false;
};

// Adds --variant, --full-speed, --plan, --registry, --files, --debug and
// --json to `command`, bound to `options`.
void AddCommonOptions(CLI::App& command, CommonOptions& options);

// For an option that names an input file: a value that is an option
// (`--plan --json`) means the file name was left out, and is a usage error
// rather than a file to look for.
CLI::Validator InputFileName();

// Adds a frequency option or positional (`name` "FREQ", "--from", ...) that
// takes what ParseFrequencyKhz takes and stores kHz in `khz`; anything else
// is a usage error (exit status 2) naming the option.
CLI::Option* AddFrequencyOption(CLI::App& command, const std::string& name, uint32_t& khz,
                                const std::string& description);

}  // namespace dmbt
