#include "tools/dmbt/session/input_file.h"

#include <stdexcept>

#include "host/registry/reg_file.h"
#include "tools/dmbt/report/exit_status.h"

namespace dmbt {

std::string ReadInputFile(const std::string& option, const std::string& path, size_t max_bytes) {
    // The host's reader checks what it opened rather than what the name
    // pointed at a moment before, and never takes more than the cap.
    try {
        return host::ReadBoundedFile(path, max_bytes);
    } catch (const std::runtime_error& error) {
        throw UsageError(option + ": " + error.what());
    }
}

}  // namespace dmbt
