// dmbt mmi setup|diagnostics: the media center's dialog: the GPNV method
// that opens it, the MMI-open event with its page address, the page, a
// command address followed or an asset fetched on request, the page as HTML,
// and the dialog closed again by a MUX PID list that ends it.
#pragma once

#include "tools/dmbt/commands/commands.h"

namespace dmbt {

void AddMmiCommand(CommandSet& commands);

}  // namespace dmbt
