// The SCAN command's page: six numeric placeholders that are filled with
// values drawn from the runtime's generator, in place. Placeholders and
// values have the same length, so a filled page keeps its size.
#pragma once

#include "platform/kernel.h"

// Every occurrence of Pattern in Text overwritten with Replacement, in
// place. STATUS_UNSUCCESSFUL, with nothing changed, for a missing or empty
// argument or a replacement longer than the pattern.
NTSTATUS ReplacePlaceholder(PWSTR Text, PCWSTR Pattern, PCWSTR Replacement);

// One draw per placeholder ("0.101" to "0.106", in this order): every
// occurrence of a placeholder gets the same value, "0.100" to "0.800".
VOID FillScanPage(PWSTR Text);
