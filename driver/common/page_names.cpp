#include "driver/common/page_names.h"

namespace {

// A component made of two or more dots names a parent, on some file systems
// with the extra dots dropped.
bool IsDotsOnly(PCWSTR Component, SIZE_T Chars) {
    if (Chars < 2) return false;
    for (SIZE_T i = 0; i < Chars; ++i)
        if (Component[i] != u'.') return false;
    return true;
}

}  // namespace

bool IsNameInsideFolder(PCWSTR Name) {
    if (!Name) return false;
    if (Name[0] == u'\\') return false;
    SIZE_T start = 0;
    for (SIZE_T i = 0;; ++i) {
        WCHAR c = Name[i];
        if (c == u':' || c == u'/') return false;
        if (c == u'\\' || c == 0) {
            if (IsDotsOnly(Name + start, i - start)) return false;
            if (c == 0) return true;
            start = i + 1;
        }
    }
}
