/*
 * Fills the SCAN page's placeholders in place. FillScanPage walks the six placeholder strings in
 * order, draws an index into the eight values and hands each pair to ReplacePlaceholder.
 * ReplacePlaceholder scans the text one character at a time and overwrites each match with the
 * replacement's characters, leaving out its NUL.
 */
#include "driver/pbda/gpnv/scan_page.h"

#include "driver/support/bounded_strings.h"

namespace {

const PCWSTR kScanPlaceholders[] = {u"0.101", u"0.102", u"0.103", u"0.104", u"0.105", u"0.106"};
const PCWSTR kScanValues[] = {u"0.100", u"0.200", u"0.300", u"0.400",
                              u"0.500", u"0.600", u"0.700", u"0.800"};
// With eight values, rand() % 8 is an index from 0 to 7; a rand() of 13 gives 5, which is "0.600".
constexpr ULONG kScanValueCount = sizeof(kScanValues) / sizeof(kScanValues[0]);

bool MatchesAt(PCWSTR Text, PCWSTR Pattern) {
    for (SIZE_T i = 0; Pattern[i] != 0; ++i)
        if (Text[i] != Pattern[i]) return false;
    return true;
}

}  // namespace

NTSTATUS ReplacePlaceholder(PWSTR Text, PCWSTR Pattern, PCWSTR Replacement) {
    if (!Text || !Pattern || !Replacement || Pattern[0] == 0) return STATUS_UNSUCCESSFUL;
    SIZE_T replacementChars = WideLength(Replacement);
    // Only the replacement's characters are copied over the match, so a longer replacement would
    // write past it; an equal length keeps the page's size.
    if (replacementChars > WideLength(Pattern)) return STATUS_UNSUCCESSFUL;
    // A match cannot run past the NUL: the pattern holds none.
    for (SIZE_T i = 0; Text[i] != 0; ++i) {
        if (MatchesAt(Text + i, Pattern))
            RtlCopyMemory(Text + i, Replacement, replacementChars * sizeof(WCHAR));
    }
    return STATUS_SUCCESS;
}

VOID FillScanPage(PWSTR Text) {
    for (PCWSTR placeholder : kScanPlaceholders) {
        // The generator is never seeded: a machine draws the same values
        // after every boot.
        ULONG draw = static_cast<ULONG>(rand()) % kScanValueCount;
        ReplacePlaceholder(Text, placeholder, kScanValues[draw]);
    }
}
