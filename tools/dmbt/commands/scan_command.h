// dmbt scan: every channel of a range committed in turn, and what locked.
#pragma once

#include "tools/dmbt/commands/commands.h"

namespace dmbt {

// Adds "scan" to the command line. Its run ends with status 0 once every
// channel was tried (however many locked; the result says how many) and the
// verifier found nothing wrong.
void AddScanCommand(CommandSet& commands);

}  // namespace dmbt
