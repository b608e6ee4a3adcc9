// File names that requests bring to the page service (the "filename=" of a
// command, an asset's name) are joined to a page folder. Only a relative path
// of plain names may be: whatever could reach outside the folder is refused
// before any file is opened.
#pragma once

#include "platform/nt_base.h"

// False for a rooted name, a drive or stream separator (":"), a "/", an
// empty component ("a\\b", "a\") or one of dots only ("..", "..."); true
// otherwise, the empty name included (the page reader refuses that one
// itself).
bool IsNameInsideFolder(PCWSTR Name);
