/*
 * Converts text between UTF-16 code units and UTF-8 bytes without ever failing: malformed input
 * becomes U+FFFD and decoding carries on. The NUL-terminated and UNICODE_STRING forms only measure
 * their input and hand it to the counted Utf16ToUtf8. The file also holds small helpers for
 * trimming white space, folding ASCII case and printing addresses.
 */
#include "host/kernel/text.h"

#include <cctype>
#include <cstdio>

namespace host {

std::string Utf16ToUtf8(const char16_t* text, size_t units) {
    std::string out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one becomes one code point, and i skips the low unit;
        // for example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;  // a lone surrogate
        }
        // The byte count follows the code point's range. A combined pair is at most 0x10FFFF, so
        // the four-byte lead byte never goes above 0xF4.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& text) {
    return Utf16ToUtf8(text.data(), text.size());
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    out.reserve(text.size());
    // The lead byte gives the sequence length and its payload bits. The continuation bytes then
    // each shift in six more bits.
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<uint8_t>(text[i]);
        uint32_t c;
        size_t length;
        if (byte < 0x80) {
            c = byte;
            length = 1;
        } else if ((byte & 0xE0) == 0xC0) {
            c = byte & 0x1F;
            length = 2;
        } else if ((byte & 0xF0) == 0xE0) {
            c = byte & 0x0F;
            length = 3;
        } else if ((byte & 0xF8) == 0xF0) {
            c = byte & 0x07;
            length = 4;
        } else {
            // A byte that cannot start a sequence, such as a stray continuation byte or 0xF8 and
            // above, becomes one U+FFFD, and decoding resumes at the next byte.
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // A sequence cut off by the end of the text gives a single U+FFFD and ends decoding, so
        // its remaining bytes are not decoded one by one.
        if (i + length > text.size()) {
            out += u'\uFFFD';
            break;
        }
        bool valid = true;
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<uint8_t>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (next & 0x3F);
        }
        // After a bad continuation byte only the lead byte is used up, so the byte that broke the
        // sequence is decoded again as a possible lead.
        i += valid ? length : 1;
        if (!valid) {
            out += u'\uFFFD';
        } else if (c >= 0x10000) {
            // Code points above the BMP are split into a surrogate pair; for example, 0x1F600 -
            // 0x10000 = 0xF600 gives D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

std::string WideToUtf8(const WCHAR* text) {
    if (text == nullptr) return std::string();
    size_t units = 0;
    while (text[units] != 0) ++units;
    return Utf16ToUtf8(text, units);
}

std::string UnicodeStringToUtf8(const UNICODE_STRING* text) {
    if (text == nullptr || text->Buffer == nullptr) return std::string();
    // Length counts bytes, not characters, so it is halved into code units. The buffer is read by
    // length alone and needs no terminating NUL.
    return Utf16ToUtf8(text->Buffer, text->Length / sizeof(WCHAR));
}

std::string TrimSpace(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // A string of only white space leaves begin equal to end and gives "".
    return text.substr(begin, end - begin);
}

std::string LowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string AddressText(const void* address) {
    char text[32];
    // The C library chooses how %p looks, and snprintf cuts the output to the 32-byte buffer.
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

}  // namespace host
