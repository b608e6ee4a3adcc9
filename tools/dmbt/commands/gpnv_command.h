// dmbt gpnv list|get NAME|set NAME VALUE: the filter's name/value table as
// the media center reads and writes it through the GPNV methods.
#pragma once

#include "tools/dmbt/commands/commands.h"

namespace dmbt {

void AddGpnvCommand(CommandSet& commands);

}  // namespace dmbt
