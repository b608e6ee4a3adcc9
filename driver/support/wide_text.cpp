/*
 * The counted comparisons never read Text at or past its count, and only A to Z is folded.
 */
#include "driver/support/wide_text.h"

namespace {

WCHAR FoldCase(WCHAR Character) {
    return Character >= u'A' && Character <= u'Z' ? static_cast<WCHAR>(Character - u'A' + u'a')
                                                  : Character;
}

}  // namespace

bool BoundedWideLength(PCWSTR Text, SIZE_T MaxChars, SIZE_T* Chars) {
    for (SIZE_T i = 0; i < MaxChars; ++i) {
        if (Text[i] == 0) {
            *Chars = i;
            return true;
        }
    }
    return false;
}

bool StartsWithNoCase(PCWSTR Text, SIZE_T Chars, PCWSTR Prefix) {
    SIZE_T i = 0;
    for (; Prefix[i] != 0; ++i) {
        // Chars 3, "abc" and prefix "ABCD": i reaches 3 and the prefix is longer, so false.
        if (i == Chars || FoldCase(Text[i]) != FoldCase(Prefix[i])) return false;
    }
    return true;
}

// Other ends where Text does: Other is never read past its own NUL, however
// long the caller's text is.
bool EqualsNoCase(PCWSTR Text, SIZE_T Chars, PCWSTR Other) {
    SIZE_T i = 0;
    for (; Other[i] != 0; ++i) {
        if (i == Chars || FoldCase(Text[i]) != FoldCase(Other[i])) return false;
    }
    // Other matched to its end; Text must end there too, so "abcd" with 4 chars against "abc" is
    // false.
    return i == Chars;
}

bool EqualsExactly(PCWSTR Text, PCWSTR Other) {
    SIZE_T i = 0;
    for (; Text[i] != 0; ++i) {
        if (Text[i] != Other[i]) return false;
    }
    return Other[i] == 0;
}
