// dmbt capture FREQ -o FILE.ts: the transport stream of a channel, as the TV
// stack receives it, into a file.
#pragma once

#include "tools/dmbt/commands/commands.h"

namespace dmbt {

// Adds "capture" to the command line. Its run ends with status 0 when the
// tune locked, frames reached the file and the verifier found nothing wrong;
// 1 with the reason otherwise.
void AddCaptureCommand(CommandSet& commands);

}  // namespace dmbt
