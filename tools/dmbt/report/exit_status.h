// How a dmbt run ends, as scripts that run it can rely on.
#pragma once

#include <stdexcept>

namespace dmbt {

constexpr int kExitSuccess = 0;
// The receiver or the driver failed, or the verifier found something wrong.
constexpr int kExitFailure = 1;
// A bad argument or a bad input file: the machine was never started.
constexpr int kExitUsage = 2;

// A bad argument or input file; its message is for the user as it stands.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace dmbt
