/*
 * Gives a run a temporary folder as the simulated drive, removed with the ScratchDrive. Install
 * makes the folder, sets it as the drive root, then installs the page service.
 * InstallPageServiceValues loads only the page service's registry values.
 */
#include "tools/dmbt/session/scratch_drive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "host/host.h"
#include "host/install/page_service.h"
#include "host/io/file_system.h"
#include "host/registry/registry.h"

namespace dmbt {

ScratchDrive::~ScratchDrive() {
    // An empty root means no folder was made; errors are swallowed so the destructor never throws.
    if (root_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void ScratchDrive::Install(host::Host& machine) {
    // A name of its own: several runs may share the temporary folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "dmbt-drive-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot make a drive folder under " + pattern + ": " +
                                 std::strerror(errno));
    root_ = name.data();
    machine.files().SetRoot(root_);
    host::InstallPageService(machine);
}

void InstallPageServiceValues(host::Host& machine) {
    machine.registry().LoadRegFile(
        (std::filesystem::path(host::SourceMediaFolder()) / "page-service.reg").string());
}

}  // namespace dmbt
