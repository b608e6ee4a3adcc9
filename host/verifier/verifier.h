// The verifier: misuse is reported where it happens, and the end-of-run checks
// list whatever is still outstanding (pool blocks, IRPs, transfers, locks,
// timers) or went wrong on the way (IRQL rules, hangs).
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class Verifier {
  public:
    // Called for every violation as it happens (tests turn it into a failure at
    // the line that caused it; the tool prints it). Violations are also kept.
    using Handler = std::function<void(const std::string& violation)>;

    void SetHandler(Handler handler);
    // Records a violation, e.g. Report("IRQL", "KeWaitForSingleObject with a
    // time-out at DISPATCH_LEVEL").
    void Report(const std::string& category, const std::string& detail);
    std::vector<std::string> Violations() const;
    // Returns the violations so far and forgets them: a test that provokes a
    // violation on purpose takes it, and still ends clean.
    std::vector<std::string> TakeViolations();

    // Sources of outstanding-resource reports for the final checks; each
    // returns one line per leaked item.
    using OutstandingSource = std::function<std::vector<std::string>()>;
    void AddOutstandingSource(std::string name, OutstandingSource source);

    // Everything wrong at the end of a run: violations so far plus every
    // outstanding item. Empty means clean.
    std::vector<std::string> FinalChecks() const;

  private:
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<std::string> violations_;
    std::vector<std::pair<std::string, OutstandingSource>> sources_;
};

}  // namespace host
