// How a dmbt run ends, as scripts that run it can rely on.
#pragma once

#include <stdexcept>

namespace dmbt {

constexpr int kExitSuccess = 0;
// The receiver or the driver failed, or the verifier found something wrong.
constexpr int kExitFailure = 1;
// A bad argument or a bad input file: the machine was never started.
constexpr int kExitUsage = 2;
// A run a signal stopped (stop_signals.h): 128 + the signal's number, as a
// shell reports a command a signal ended (130 for SIGINT, 143 for SIGTERM).
constexpr int ExitStatusForSignal(int signal) {
    return 128 + signal;
}

// A bad argument or input file; its message is for the user as it stands.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace dmbt
