// dmbt soak [--cycles N] [--seed S] [--receivers K]: a seeded random walk over
// the lives of one to four receivers (soak_walk.h), with the verifier's
// verdict at the end.
#pragma once

#include "tools/dmbt/commands/commands.h"

namespace dmbt {

// Adds "soak" to the command line. Its run ends with status 0 when every step
// passed its checks and the verifier found nothing wrong; 1 with the failing
// step, the seed and the command line that replays it otherwise.
void AddSoakCommand(CommandSet& commands);

}  // namespace dmbt
