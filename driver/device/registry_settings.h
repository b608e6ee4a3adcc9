// Driver settings under the machine-wide settings key.
#pragma once

#include "platform/kernel.h"

enum DriverParameter : ULONG {
    DriverParameterDriverMode = 0x101,
    DriverParameterUsbVid = 0x102,
    DriverParameterUsbPid = 0x103,
    DriverParameterLanguage = 0x104,
    DriverParameterTunerInitMode = 0x105,
    DriverParameterUsbVid2 = 0x112,
    DriverParameterUsbPid2 = 0x113,
};

// The setting as a 16-bit number (its first two data bytes, low byte first), or
// 0 when the key, the value or memory is missing. PASSIVE_LEVEL only.
ULONG ReadDriverParameter(ULONG Identifier);
