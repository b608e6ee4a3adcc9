// How kernel streaming calls the driver: at PASSIVE_LEVEL, with the thread
// marked as inside a driver callback for the duration (clients may only call
// in from top level), and with the platform's mutexes held around the call.
#pragma once

#include <string>

#include "platform/kernel.h"

namespace host::ks {

// Brackets one driver callback. A callback entered above PASSIVE_LEVEL, or one
// that returns at another level, is reported and the level put back.
class DriverCall {
  public:
    explicit DriverCall(const char* what);
    ~DriverCall();
    DriverCall(const DriverCall&) = delete;
    DriverCall& operator=(const DriverCall&) = delete;

  private:
    const char* what_;
};

// True while the calling thread is inside a driver callback.
bool InsideDriverCallback();

// Holds a KMUTEX through the kernel's own wait and release, so that ownership,
// recursion and a mutex left held are the verifier's business as for the driver.
class MutexHold {
  public:
    explicit MutexHold(PRKMUTEX mutex);
    ~MutexHold();
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

  private:
    PRKMUTEX mutex_;
};

// Reports a misuse of kernel streaming by the driver or a client.
void ReportKs(const std::string& detail);

}  // namespace host::ks
