// Waits of the passive-level paths. PASSIVE_LEVEL only: both block the thread.
#pragma once

#include "platform/kernel.h"

VOID SleepMs(ULONG Milliseconds);
// One 100 ms step of a drain loop that waits for completions to come back.
VOID PollDelay(VOID);
