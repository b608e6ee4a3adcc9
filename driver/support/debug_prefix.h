// The prefix of every debugger message the driver writes, so that its lines
// can be picked out of the kernel debugger's output.
#pragma once

inline constexpr char kDebugPrefix[] = "QXR.BDA_DEBUG: ";
