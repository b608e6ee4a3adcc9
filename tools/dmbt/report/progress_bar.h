// A progress bar for long work (a scan, a capture): the item under way, how
// many of how many are done and the wall time left, redrawn in place on one
// line of stderr and cleared at the end. Drawn only on a terminal: a log file
// or a pipe gets nothing, and so neither do --json readers of stdout.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

#include "tools/dmbt/report/output.h"

namespace dmbt {

// The bar's line: "474.000 MHz [#####-----] 12/40 0:23 left", cut to `width`
// columns. The time left is estimated from the pace so far.
std::string ProgressLine(const std::string& item, size_t done, size_t total,
                         std::chrono::nanoseconds elapsed, size_t width);

class ProgressBar {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Draws on `stream` only when `draw`; `width` is the terminal's columns.
    ProgressBar(std::ostream& stream, bool draw, size_t total, size_t width,
                Clock clock = std::chrono::steady_clock::now);
    // On the output's stderr, when that is a terminal.
    ProgressBar(Output& output, size_t total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // `done` items of the total are finished; `item` is the one under way.
    void Update(size_t done, const std::string& item);
    // Clears the line; the destructor does it too.
    void Finish();

  private:
    std::ostream& stream_;
    bool draw_;
    size_t total_;
    size_t width_;
    Clock clock_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
    bool drawn_ = false;
};

}  // namespace dmbt
