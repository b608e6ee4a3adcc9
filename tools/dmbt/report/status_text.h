// How the tool writes an NTSTATUS: "0xC0000001".
#pragma once

#include <string>

#include "platform/nt_base.h"

namespace dmbt {

std::string StatusText(NTSTATUS status);

}  // namespace dmbt
