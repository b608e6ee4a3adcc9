// The progress bar: drawn in place on a terminal and cleared at the end,
// silent anywhere else, with the time left estimated from the pace so far.
#include "tools/dmbt/report/progress_bar.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Worked example: 10 of 40 done in 10 s is 1 s per item, so 30 left take "0:30", and the 20-cell
// bar fills 10/40 of 20 = 5 cells. With 0 done there is no pace yet, so "--:--" is shown. 1/3
// fills 6 cells and leaves 2 items at 3600 s each, shown as "2:00:00". A done count past the total
// shows as 3/3.
TEST(ProgressBarTest, LineShowsTheItemTheCountAndTheTimeLeft) {
    struct Case {
        const char* item;
        size_t done, total;
        std::chrono::nanoseconds elapsed;
        const char* line;
    };
    const Case cases[] = {
        {"474.000 MHz", 0, 40, seconds(0), "474.000 MHz [--------------------] 0/40 --:-- left"},
        {"474.000 MHz", 10, 40, seconds(10), "474.000 MHz [#####---------------] 10/40 0:30 left"},
        {"", 1, 2, seconds(75), "[##########----------] 1/2 1:15 left"},
        {"x", 1, 3, seconds(3600), "x [######--------------] 1/3 2:00:00 left"},
        {"x", 3, 3, seconds(9), "x [####################] 3/3 0:00 left"},
        {"x", 5, 3, seconds(9), "x [####################] 3/3 0:00 left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(dmbt::ProgressLine(c.item, c.done, c.total, c.elapsed, 80), c.line);
    }
}

// A 40-column width gives 39 characters, one short of the width, however long the item.
TEST(ProgressBarTest, LineNeverWrapsTheTerminal) {
    std::string line = dmbt::ProgressLine(std::string(100, 'i'), 1, 2, seconds(1), 40);
    EXPECT_EQ(line.size(), 39u);
}

class ProgressBarDrawTest : public ::testing::Test {
  protected:
    // The fake Clock reads now_, so time moves only through Advance and every elapsed time is
    // exact.
    dmbt::ProgressBar::Clock clock() {
        return [this] { return now_; };
    }
    void Advance(milliseconds time) { now_ += time; }

    std::ostringstream stream_;
    std::chrono::steady_clock::time_point now_{};
};

TEST_F(ProgressBarDrawTest, RedrawsInPlaceAndClearsAtTheEnd) {
    {
        dmbt::ProgressBar bar(stream_, /*draw=*/true, 2, 80, clock());
        Advance(seconds(1));
        bar.Update(1, "474.000 MHz");
        // Each draw starts with \r to go back to column 0 and ends with ESC[K to erase whatever a
        // longer earlier line left to its right.
        EXPECT_EQ(stream_.str(), "\r474.000 MHz [##########----------] 1/2 0:01 left\x1b[K");
        // Emptying the stream after each draw lets each check see one update alone.
        stream_.str("");
        Advance(seconds(1));
        bar.Update(2, "482.000 MHz");
        EXPECT_EQ(stream_.str(), "\r482.000 MHz [####################] 2/2 0:00 left\x1b[K");
        stream_.str("");
    }
    // Destroying a bar that drew leaves only \r and an erase, which clears the line.
    EXPECT_EQ(stream_.str(), "\r\x1b[K");
}

TEST_F(ProgressBarDrawTest, UpdatesFasterThanTheEyeAreSkippedButTheLastIsDrawn) {
    dmbt::ProgressBar bar(stream_, true, 100, 80, clock());
    bar.Update(0, "a");
    stream_.str("");
    Advance(milliseconds(10));
    bar.Update(1, "b");
    // Only 10 ms after "a" was drawn, "b" is skipped; "c" is drawn 110 ms after "a".
    EXPECT_EQ(stream_.str(), "");
    Advance(milliseconds(100));
    bar.Update(2, "c");
    EXPECT_NE(stream_.str().find("c ["), std::string::npos);
    stream_.str("");
    // The update that reaches the total is drawn even though no time has passed since "c".
    bar.Update(100, "d");
    EXPECT_NE(stream_.str().find("100/100"), std::string::npos);
}

TEST_F(ProgressBarDrawTest, NothingReachesAStreamThatIsNoTerminal) {
    {
        // With draw false, nothing is written by updates, by Finish or by destruction.
        dmbt::ProgressBar bar(stream_, /*draw=*/false, 2, 80, clock());
        bar.Update(1, "474.000 MHz");
        bar.Update(2, "482.000 MHz");
        bar.Finish();
    }
    EXPECT_EQ(stream_.str(), "");
}

TEST_F(ProgressBarDrawTest, ABarNeverDrawnLeavesNothingToClear) {
    { dmbt::ProgressBar bar(stream_, true, 2, 80, clock()); }
    EXPECT_EQ(stream_.str(), "");
}

}  // namespace
