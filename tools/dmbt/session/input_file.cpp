#include "tools/dmbt/session/input_file.h"

#include <stdexcept>

#include "host/registry/reg_file.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/session/session.h"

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

void RefuseOneFileTwice(const SessionOptions& options, std::vector<NamedFile> files) {
    files.push_back({"--plan", options.plan_file});
    files.push_back({"--registry", options.registry_file});
    RefuseOneFileTwice(files);
}

}  // namespace dmbt
