// Text conversions between the platform's UTF-16 strings and the host's UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "platform/nt_base.h"

namespace host {

std::string Utf16ToUtf8(const char16_t* text, size_t units);
std::string Utf16ToUtf8(const std::u16string& text);
std::u16string Utf8ToUtf16(const std::string& text);
// A NUL-terminated UTF-16 string (NULL gives "").
std::string WideToUtf8(const WCHAR* text);
std::string UnicodeStringToUtf8(const UNICODE_STRING* text);
// The text without the white space that begins and ends it.
std::string TrimSpace(const std::string& text);

// ASCII letters folded to lower case; names compare this way.
std::string LowerAscii(std::string text);

// An object's address as reports print it, and as the tables key it.
std::string AddressText(const void* address);
inline uintptr_t AddressKey(const void* address) {
    return reinterpret_cast<uintptr_t>(address);
}

}  // namespace host
