// An NTSTATUS as a person reads it: "0xC0000001 (STATUS_UNSUCCESSFUL)" for
// the statuses the driver answers requests with, the bare number otherwise.
#pragma once

#include <string>

#include "platform/nt_base.h"

namespace dmbt {

std::string ExplainedStatus(NTSTATUS status);

}  // namespace dmbt
