// Waits of the passive-level paths: plain delays, and the 100 ms poll of the
// drain loops.
#include "driver/support/delays.h"

namespace {

constexpr LONGLONG kHundredNsPerMs = 10000;
constexpr LONGLONG kPollInterval = -1000000;  // 100 ms, relative

}  // namespace

VOID SleepMs(ULONG Milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -static_cast<LONGLONG>(Milliseconds) * kHundredNsPerMs;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

VOID PollDelay(VOID) {
    KTIMER timer;
    KeInitializeTimerEx(&timer, SynchronizationTimer);
    LARGE_INTEGER dueTime;
    dueTime.QuadPart = kPollInterval;
    KeSetTimer(&timer, dueTime, nullptr);
    KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr);
}
