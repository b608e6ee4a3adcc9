// The kernel's C runtime as far as the driver uses it: the pseudo-random
// generator, whose state belongs to the machine (every new host starts the
// same sequence, as a freshly booted kernel does), and bounded formatting.
#pragma once

#include <cstdint>
#include <mutex>

namespace host {

class RuntimeLibrary {
  public:
    // The next value of the runtime's generator, 0 to 0x7FFF. Nobody seeds it.
    int Rand();

  private:
    std::mutex mutex_;
    uint32_t state_ = 1;
};

}  // namespace host
