// dmbt plug: a receiver is plugged and brought up as far as it goes.
#pragma once

#include "tools/dmbt/session.h"

namespace dmbt {

struct PlugOptions {
    SessionOptions session;
    bool json = false;
};

// Returns the process exit status: 0 when the receiver ended up warm and
// started and the verifier found nothing wrong.
int RunPlug(const PlugOptions& options);

}  // namespace dmbt
