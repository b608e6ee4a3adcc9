/*
 * The copy and format helpers check the buffer and limit before writing, fill at most one unit
 * less than the limit and terminate inside it, so cut text stays usable.
 */
#include "driver/support/bounded_strings.h"

namespace {

bool LimitIsValid(SIZE_T Limit) {
    return Limit != 0 && Limit <= kMaxBoundedLimit;
}

}  // namespace

NTSTATUS CopyWideChars(PWSTR Destination, SIZE_T DestinationChars, PCWSTR Source) {
    if (!Destination || !Source || !LimitIsValid(DestinationChars)) return STATUS_INVALID_PARAMETER;
    SIZE_T i = 0;
    // Stops one short of the limit for the NUL: 4 chars and "abcdef" give "abc" and overflow.
    for (; i + 1 < DestinationChars && Source[i] != 0; ++i) Destination[i] = Source[i];
    Destination[i] = 0;
    return Source[i] == 0 ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

NTSTATUS CopyWideBytes(PWSTR Destination, SIZE_T DestinationBytes, PCWSTR Source) {
    if (!LimitIsValid(DestinationBytes)) return STATUS_INVALID_PARAMETER;
    // Nine bytes give 4 characters; one byte gives 0, which CopyWideChars refuses.
    return CopyWideChars(Destination, DestinationBytes / sizeof(WCHAR), Source);
}

NTSTATUS FormatTextBytes(PCHAR Destination, SIZE_T DestinationBytes, PCSTR Format, ...) {
    if (!Destination || !Format || !LimitIsValid(DestinationBytes)) return STATUS_INVALID_PARAMETER;
    // The runtime writes at most Count bytes and leaves the NUL out when the
    // text reaches Count: keep the last byte for it.
    SIZE_T count = DestinationBytes - 1;
    va_list arguments;
    va_start(arguments, Format);
    int written = _vsnprintf(Destination, count, Format, arguments);
    va_end(arguments);
    Destination[count] = 0;
    // The runtime answers a negative count when the text did not fit.
    if (written < 0 || static_cast<SIZE_T>(written) > count) return STATUS_BUFFER_OVERFLOW;
    return STATUS_SUCCESS;
}

SIZE_T WideLength(PCWSTR Text) {
    SIZE_T length = 0;
    while (Text[length] != 0) ++length;
    return length;
}
