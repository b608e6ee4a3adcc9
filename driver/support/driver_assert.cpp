/*
 * Prints the failed check and returns, so execution goes on.
 */
#include "driver/support/driver_assert.h"

VOID DriverAssertFailed(const char* Expression, const char* File, int Line) {
    DbgPrint("*** Assertion failed: %s\n***   Source File: %s, line %d\n\n", Expression, File,
             Line);
}
