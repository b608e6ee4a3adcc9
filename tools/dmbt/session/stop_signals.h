// SIGINT and SIGTERM during a run that knows how to stop: while a
// StopOnSignals lives, either signal only asks the run to stop. The long loops
// (a capture's slices of virtual time, a scan's channels) look at the request
// between steps, so that the graph is stopped as the TV stack stops it, what
// was written is kept and the report is printed before the run exits with
// 128 + the signal's number, as a shell reports a command a signal ended.
//
// The handler does nothing but set a flag. It is one-shot: a second signal
// of the same kind finds the default action back and ends the process at
// once, the way out of a run that never gets to look (a write blocked on a
// pipe nobody reads). A signal the run was started ignoring (a background job
// of a script) stays ignored.
#pragma once

#include <csignal>
#include <string>

namespace dmbt {

class StopOnSignals {
  public:
    StopOnSignals();
    // Restores what the process did on each signal before, and forgets the request.
    ~StopOnSignals();
    StopOnSignals(const StopOnSignals&) = delete;
    StopOnSignals& operator=(const StopOnSignals&) = delete;

  private:
    static constexpr int kCount = 2;
    struct sigaction previous_[kCount] {};
    bool caught_[kCount] = {};
};

// The signal that asked the run to stop (the first, when two came), or 0.
int StopRequested();

// "SIGINT", "SIGTERM", "signal 10".
std::string SignalName(int signal);

}  // namespace dmbt
