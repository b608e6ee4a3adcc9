// Checks that hold by the driver's own design. A failed check writes the
// expression to the kernel debugger, as the platform's checked build does, and
// execution goes on: the caller then repairs what it can.
#pragma once

#include "platform/kernel.h"

VOID DriverAssertFailed(const char* Expression, const char* File, int Line);

#define DRIVER_ASSERT(expression) \
    ((expression) ? (void)0 : DriverAssertFailed(#expression, __FILE__, __LINE__))
