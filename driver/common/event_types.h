// Types of the records the event managers queue.
#pragma once

#include "platform/nt_base.h"

// Debug data waits in the debug queue; the client learns of it through a
// pending event of the same type.
inline constexpr GUID kDebugDataEventType = {
    0x69C24F54, 0x9983, 0x497E, {0xB4, 0x15, 0x28, 0x2B, 0xE4, 0xC5, 0x55, 0xFB}};
// A GPNV value changed.
inline constexpr GUID kGPNVUpdateEventType = {
    0xFF75C68C, 0xF416, 0x4E7E, {0xBF, 0x17, 0x6D, 0x55, 0xC5, 0xDF, 0x15, 0x75}};
