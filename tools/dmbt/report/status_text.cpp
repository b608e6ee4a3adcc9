/*
 * Zero-padded, eight upper-case hex digits after "0x", for any NTSTATUS.
 */
#include "tools/dmbt/report/status_text.h"

#include <cstdio>

namespace dmbt {

std::string StatusText(NTSTATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

}  // namespace dmbt
