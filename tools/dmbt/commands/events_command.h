// dmbt events: the media center's pending event at work: it subscribes, a
// scenario makes the filter raise events (a dialog opened, then a MUX PID
// list that closes it and is logged as debug data), and each record is
// fetched with its data, completed, and the subscription ended.
#pragma once

#include "tools/dmbt/commands/commands.h"

namespace dmbt {

void AddEventsCommand(CommandSet& commands);

}  // namespace dmbt
