// dmbt monitor FREQ: a front-end monitor, as the Linux DVB users' femon is:
// tune, stream, and once per virtual second one line of the lock, the
// signal figures, the demodulator's counters, the stream's bit rate and its
// continuity errors.
#pragma once

#include "tools/dmbt/commands/commands.h"

namespace dmbt {

// Adds "monitor" to the command line. Its run ends with status 0 when the
// tune locked and the verifier found nothing wrong.
void AddMonitorCommand(CommandSet& commands);

}  // namespace dmbt
