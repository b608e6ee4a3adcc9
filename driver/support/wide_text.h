// Comparisons of UTF-16 names as the GPNV service makes them: the names and
// prefixes it knows are ASCII, so case is folded for A to Z only. A text
// given with its length need not be terminated.
#pragma once

#include "platform/nt_base.h"

// The characters of Text before its NUL, looking at no more than MaxChars;
// false when there is no NUL among them.
bool BoundedWideLength(PCWSTR Text, SIZE_T MaxChars, SIZE_T* Chars);

// Text (Chars characters) is the whole of Other, without regard to case.
bool EqualsNoCase(PCWSTR Text, SIZE_T Chars, PCWSTR Other);
// Text (Chars characters) begins with Prefix, without regard to case.
bool StartsWithNoCase(PCWSTR Text, SIZE_T Chars, PCWSTR Prefix);
// Two terminated texts, character for character.
bool EqualsExactly(PCWSTR Text, PCWSTR Other);
