// What SIGINT and SIGTERM do while a run can stop cleanly: the first only asks
// it to stop, a second of the same kind ends the process as if nothing had
// caught it, one the process was started ignoring stays ignored, and once the
// run is over the process does on each what it did before.
#include "tools/dmbt/session/stop_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

int seen = 0;
extern "C" void Note(int signal) {
    seen = signal;
}

TEST(StopSignalsTest, TheFirstSignalOnlyAsksTheRunToStop) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(dmbt::SignalName(signal));
        seen = 0;
        std::signal(signal, Note);
        {
            dmbt::StopOnSignals stop;
            EXPECT_EQ(dmbt::StopRequested(), 0);
            std::raise(signal);
            EXPECT_EQ(dmbt::StopRequested(), signal);
            // The other one does not take the first's place.
            std::raise(signal == SIGINT ? SIGTERM : SIGINT);
            EXPECT_EQ(dmbt::StopRequested(), signal);
            EXPECT_EQ(seen, 0);
        }
        EXPECT_EQ(dmbt::StopRequested(), 0);
        // What the process did before is back.
        std::raise(signal);
        EXPECT_EQ(seen, signal);
        std::signal(signal, SIG_DFL);
    }
}

TEST(StopSignalsTest, ASecondSignalEndsTheProcessAtOnce) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(dmbt::SignalName(signal));
        EXPECT_EXIT(
            {
                dmbt::StopOnSignals stop;
                std::raise(signal);
                std::raise(signal);
                std::_Exit(0);
            },
            ::testing::KilledBySignal(signal), "");
    }
}

TEST(StopSignalsTest, ASignalTheProcessWasStartedIgnoringStaysIgnored) {
    std::signal(SIGINT, SIG_IGN);
    {
        dmbt::StopOnSignals stop;
        std::raise(SIGINT);
        EXPECT_EQ(dmbt::StopRequested(), 0);
    }
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_IGN);
}

}  // namespace
