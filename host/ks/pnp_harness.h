// Kernel streaming at device level and the plug-and-play manager that drives
// the driver's device callbacks the way the platform does.
#pragma once

namespace host::ks {

class PnpHarness {
public:
    PnpHarness();
    ~PnpHarness();
    PnpHarness(const PnpHarness&) = delete;
    PnpHarness& operator=(const PnpHarness&) = delete;
};

}  // namespace host::ks
