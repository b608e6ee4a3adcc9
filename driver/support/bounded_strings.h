// Copying and formatting into fixed buffers. Every helper NUL-terminates what
// it writes, cuts what does not fit and then answers STATUS_BUFFER_OVERFLOW
// (the part that fit is still usable); a limit of 0 or above 0x7FFFFFFF, or a
// missing buffer, is refused with STATUS_INVALID_PARAMETER and nothing is
// written.
#pragma once

#include "platform/kernel.h"

// The longest limit a caller may pass, in the limit's own unit.
constexpr SIZE_T kMaxBoundedLimit = 0x7FFFFFFF;

// UTF-16 text into a buffer of DestinationChars characters.
NTSTATUS CopyWideChars(PWSTR Destination, SIZE_T DestinationChars, PCWSTR Source);
// UTF-16 text into a buffer of DestinationBytes bytes (an odd last byte is
// not used).
NTSTATUS CopyWideBytes(PWSTR Destination, SIZE_T DestinationBytes, PCWSTR Source);
// 8-bit text formatted as the runtime formats it, into DestinationBytes bytes.
NTSTATUS FormatTextBytes(PCHAR Destination, SIZE_T DestinationBytes, PCSTR Format, ...);

// Characters before the NUL.
SIZE_T WideLength(PCWSTR Text);
