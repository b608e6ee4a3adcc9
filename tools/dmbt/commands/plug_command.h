// dmbt plug: a receiver is plugged and brought up as far as it goes.
#pragma once

#include "tools/dmbt/commands/commands.h"

namespace dmbt {

// Adds "plug" to the command line. Its run ends with status 0 when the
// receiver ended up warm and started and the verifier found nothing wrong.
void AddPlugCommand(CommandSet& commands);

}  // namespace dmbt
