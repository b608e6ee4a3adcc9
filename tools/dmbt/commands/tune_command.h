// dmbt tune FREQ: the receiver tuned the way the TV stack tunes it.
#pragma once

#include "tools/dmbt/commands/commands.h"

namespace dmbt {

// Adds "tune" to the command line. Its run ends with status 0 when the
// demodulator locked and the verifier found nothing wrong, 1 with the reason
// when it did not lock.
void AddTuneCommand(CommandSet& commands);

}  // namespace dmbt
