// DbgPrint: the kernel debugger's output, captured by the host's debug log.
#include <cstdarg>
#include <string>

#include "host/host.h"
#include "host/kernel/debug_log.h"
#include "host/kernel/irql.h"
#include "host/verifier/verifier.h"

extern "C" ULONG DbgPrint(PCSTR Format, ...) {
    host::Host& host = host::Host::Current();
    va_list args;
    va_start(args, Format);
    bool used_wide = false;
    std::string text = host::FormatDebugMessage(Format, args, &used_wide);
    va_end(args);
    KIRQL irql = host::CurrentIrql();
    if (used_wide && irql > PASSIVE_LEVEL) {
        // The conversion of UTF-16 text touches pageable code.
        host.verifier().Report("IRQL", "DbgPrint of UTF-16 text (\"" + std::string(Format) +
                                           "\") at IRQL " + std::to_string(irql));
    }
    host.debug_log().Append(text);
    return STATUS_SUCCESS;
}
