// The simulated machine's drive when the user names none: a folder of this
// run's own, removed with it, that receives the page service as the
// receiver's installer puts it on a machine (registry values and page files
// from the project's media/ folder).
#pragma once

#include <string>

namespace host {
class Host;
}

namespace dmbt {

class ScratchDrive {
  public:
    ScratchDrive() = default;
    ~ScratchDrive();
    ScratchDrive(const ScratchDrive&) = delete;
    ScratchDrive& operator=(const ScratchDrive&) = delete;

    // Makes the folder, gives it to `machine` as its drive and installs the
    // page service on it. Throws std::runtime_error when that fails.
    void Install(host::Host& machine);
    const std::string& root() const { return root_; }

  private:
    std::string root_;
};

// The page service's registry values alone, for a drive the user gave:
// its page files are the user's.
void InstallPageServiceValues(host::Host& machine);

}  // namespace dmbt
