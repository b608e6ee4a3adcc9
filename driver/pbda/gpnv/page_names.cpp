#include "driver/pbda/gpnv/page_names.h"

namespace {

// A component made of two or more dots names a parent, on some file systems
// with the extra dots dropped; an empty one starts the rest of the path
// anew.
bool IsPlainComponent(PCWSTR Component, SIZE_T Chars) {
    if (Chars == 0) return false;
    for (SIZE_T i = 0; i < Chars; ++i)
        if (Component[i] != u'.') return true;
    return Chars == 1;
}

}  // namespace

bool IsNameInsideFolder(PCWSTR Name) {
    if (!Name) return false;
    if (Name[0] == 0) return true;
    SIZE_T start = 0;
    for (SIZE_T i = 0;; ++i) {
        WCHAR c = Name[i];
        if (c == u':' || c == u'/') return false;
        if (c == u'\\' || c == 0) {
            if (!IsPlainComponent(Name + start, i - start)) return false;
            if (c == 0) return true;
            start = i + 1;
        }
    }
}
