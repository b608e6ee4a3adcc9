/*
 * Turns a count of finished items into one line of stderr that is redrawn in place. ProgressLine
 * builds the text, and ProgressBar decides when to write it. Each draw goes back to the line's
 * start, writes the line, then erases whatever an older, longer line left behind. Draws are
 * throttled by an injected clock, except the first one and any that reach the total. Finish, or
 * the destructor, erases the line so the next output starts on a clean one.
 */
#include "tools/dmbt/report/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace dmbt {

namespace {

constexpr size_t kBarCells = 20;
constexpr size_t kDefaultColumns = 80;
// Redrawing faster than this only makes the terminal flicker.
constexpr std::chrono::milliseconds kRedrawInterval{100};
// Back to the line's start, then erase to its end.
constexpr char kReturn[] = "\r";
constexpr char kEraseLine[] = "\x1b[K";

// Minutes and seconds, with hours added from one hour up: 3725 seconds gives "1:02:05" and 83
// gives "1:23". Fractions of a second are dropped.
std::string Duration(std::chrono::nanoseconds time) {
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(time).count();
    char text[32];
    if (seconds >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", seconds / 60, seconds % 60);
    }
    return text;
}

// The terminal's width; 80 when stderr is not a terminal or reports 0 columns.
size_t StderrColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return kDefaultColumns;
}

}  // namespace

std::string ProgressLine(const std::string& item, size_t done, size_t total,
                         std::chrono::nanoseconds elapsed, size_t width) {
    // Clamped, so a count past the total cannot overfill the bar; a total of 0 draws the bar full.
    done = std::min(done, total);
    const size_t filled = total == 0 ? kBarCells : done * kBarCells / total;
    std::string line = item.empty() ? "" : item + " ";
    line += "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "] ";
    line += std::to_string(done) + "/" + std::to_string(total);
    if (done == 0) {
        line += " --:-- left";
    } else {
        // The time taken per item so far, times the items left: 12 of 40 done in 10 s leaves 28 ×
        // 10 / 12 ≈ 23 s, shown as "0:23".
        line += " " +
                Duration(elapsed * static_cast<long long>(total - done) /
                         static_cast<long long>(done)) +
                " left";
    }
    // A line that wraps can no longer be redrawn in place.
    if (width > 0 && line.size() >= width) line.resize(width - 1);
    return line;
}

ProgressBar::ProgressBar(std::ostream& stream, bool draw, size_t total, size_t width, Clock clock)
    : stream_(stream),
      draw_(draw),
      total_(total),
      width_(width),
      clock_(std::move(clock)),
      start_(clock_()),
      last_draw_(start_) {}

ProgressBar::ProgressBar(Output& output, size_t total)
    : ProgressBar(output.err(), output.err_is_terminal(), total,
                  output.err_is_terminal() ? StderrColumns() : kDefaultColumns) {}

ProgressBar::~ProgressBar() {
    Finish();
}

void ProgressBar::Update(size_t done, const std::string& item) {
    if (!draw_) return;
    const auto now = clock_();
    // Skips a redraw within 100 ms of the last one, but never the first draw or one where done has
    // reached the total, so the finished count always shows.
    if (drawn_ && done < total_ && now - last_draw_ < kRedrawInterval) return;
    stream_ << kReturn << ProgressLine(item, done, total_, now - start_, width_) << kEraseLine
            << std::flush;
    drawn_ = true;
    last_draw_ = now;
}

void ProgressBar::Finish() {
    // A bar that never drew, as when stderr is not a terminal, writes no byte here.
    if (!drawn_) return;
    stream_ << kReturn << kEraseLine << std::flush;
    drawn_ = false;
}

}  // namespace dmbt
