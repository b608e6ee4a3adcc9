// What the test minidrivers share: a synchronous URB to their device, the
// way a driver sends one, and status text for their logs.
#pragma once

#include <string>

#include "platform/ks.h"
#include "platform/usb.h"

namespace test_driver {

// Sends the URB to the device below and waits for it without a time-out.
NTSTATUS SyncUrb(PKSDEVICE device, PURB urb);

// "0xC000009D".
std::string Hex(NTSTATUS status);

}  // namespace test_driver
