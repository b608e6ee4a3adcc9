// dmbt vendor info|codes|tune|pid|signal|i2c|raw|message: the vendor's
// control application's requests through its private property set, with
// the answers decoded.
#pragma once

#include "tools/dmbt/commands/commands.h"

namespace dmbt {

void AddVendorCommand(CommandSet& commands);

}  // namespace dmbt
