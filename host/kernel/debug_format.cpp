// DbgPrint's formatting, written out because the platform's differs from the
// C library's: 'l' means 32 bits, %S is UTF-16 text, %wZ a UNICODE_STRING.
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/kernel/debug_log.h"
#include "host/kernel/text.h"
#include "platform/nt_base.h"

namespace host {

namespace {

enum class Size { Default, Char, Short, Long32, Long64 };

struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    Size size = Size::Default;
    bool wide = false;  // 'w' prefix (or 'l' before c/s)
};

// Pads text to the width; width counts characters (UTF-8 code points).
std::string Pad(const std::string& text, const Spec& spec) {
    size_t characters = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    if (spec.width < 0 || characters >= static_cast<size_t>(spec.width)) return text;
    std::string padding(spec.width - characters, ' ');
    return spec.flags.find('-') != std::string::npos ? text + padding : padding + text;
}

std::string Narrow(const char* text, int precision) {
    if (text == nullptr) return "(null)";
    size_t length = 0;
    while (text[length] != 0 && (precision < 0 || length < static_cast<size_t>(precision)))
        ++length;
    return std::string(text, length);
}

std::string Wide(const char16_t* text, int precision) {
    if (text == nullptr) return "(null)";
    size_t units = 0;
    while (text[units] != 0 && (precision < 0 || units < static_cast<size_t>(precision))) ++units;
    return Utf16ToUtf8(text, units);
}

std::string Number(char conversion, const Spec& spec, va_list& args) {
    bool is_signed = conversion == 'd' || conversion == 'i';
    std::string format = "%" + spec.flags;
    if (spec.width >= 0) format += std::to_string(spec.width);
    if (spec.precision >= 0) format += "." + std::to_string(spec.precision);
    char text[128];
    if (spec.size == Size::Long64) {
        format += "ll";
        format += conversion;
        if (is_signed) {
            std::snprintf(text, sizeof text, format.c_str(), va_arg(args, long long));
        } else {
            std::snprintf(text, sizeof text, format.c_str(), va_arg(args, unsigned long long));
        }
        return text;
    }
    format += conversion;
    // Everything narrower travels as an int; the size says what to keep of it.
    int value = va_arg(args, int);
    if (is_signed) {
        int kept = spec.size == Size::Short  ? static_cast<int16_t>(value)
                   : spec.size == Size::Char ? static_cast<int8_t>(value)
                                             : value;
        std::snprintf(text, sizeof text, format.c_str(), kept);
    } else {
        unsigned kept = spec.size == Size::Short  ? static_cast<uint16_t>(value)
                        : spec.size == Size::Char ? static_cast<uint8_t>(value)
                                                  : static_cast<unsigned>(value);
        std::snprintf(text, sizeof text, format.c_str(), kept);
    }
    return text;
}

}  // namespace

std::string FormatDebugMessage(const char* format, va_list incoming, bool* used_wide) {
    va_list args;
    va_copy(args, incoming);
    std::string out;
    for (const char* p = format; *p != 0; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        const char* start = p++;
        Spec spec;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') spec.flags += *p++;
        if (*p == '*') {
            spec.width = va_arg(args, int);
            if (spec.width < 0) {
                spec.flags += '-';
                spec.width = -spec.width;
            }
            ++p;
        } else {
            while (*p >= '0' && *p <= '9')
                spec.width = (spec.width < 0 ? 0 : spec.width * 10) + (*p++ - '0');
        }
        if (*p == '.') {
            ++p;
            spec.precision = 0;
            if (*p == '*') {
                spec.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') spec.precision = spec.precision * 10 + (*p++ - '0');
            }
        }
        if (p[0] == 'h' && p[1] == 'h') {
            spec.size = Size::Char;
            p += 2;
        } else if (*p == 'h') {
            spec.size = Size::Short;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            spec.size = Size::Long64;
            p += 2;
        } else if (*p == 'l') {
            spec.size = Size::Long32;
            spec.wide = true;
            ++p;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            spec.size = Size::Long64;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            spec.size = Size::Long32;
            p += 3;
        } else if (*p == 'I' || *p == 'z') {
            spec.size = Size::Long64;  // pointer-sized on the 64-bit platform
            ++p;
        } else if (*p == 'w') {
            spec.wide = true;
            ++p;
        }
        char conversion = *p;
        switch (conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                out += Number(conversion, spec, args);
                break;
            case 'p': {
                // The platform prints a pointer as 16 upper-case hex digits.
                char text[32];
                std::snprintf(text, sizeof text, "%016llX",
                              static_cast<unsigned long long>(
                                  reinterpret_cast<uintptr_t>(va_arg(args, void*))));
                out += Pad(text, spec);
                break;
            }
            case 'c':
            case 'C': {
                int value = va_arg(args, int);
                bool wide = conversion == 'C' ? spec.size != Size::Short : spec.wide;
                if (wide && used_wide != nullptr) *used_wide = true;
                char16_t unit = static_cast<char16_t>(value);
                out += Pad(wide ? Utf16ToUtf8(&unit, 1) : std::string(1, static_cast<char>(value)),
                           spec);
                break;
            }
            case 's':
            case 'S': {
                bool wide = conversion == 'S' ? spec.size != Size::Short : spec.wide;
                if (wide && used_wide != nullptr) *used_wide = true;
                if (wide) {
                    out += Pad(Wide(va_arg(args, const char16_t*), spec.precision), spec);
                } else {
                    out += Pad(Narrow(va_arg(args, const char*), spec.precision), spec);
                }
                break;
            }
            case 'Z': {
                if (spec.wide) {
                    if (used_wide != nullptr) *used_wide = true;
                    const auto* text = va_arg(args, const UNICODE_STRING*);
                    out +=
                        Pad(text == nullptr || text->Buffer == nullptr ? "(null)"
                                                                       : UnicodeStringToUtf8(text),
                            spec);
                } else {
                    // An ANSI_STRING: Length, MaximumLength, char* Buffer.
                    struct AnsiString {
                        USHORT Length;
                        USHORT MaximumLength;
                        const char* Buffer;
                    };
                    const auto* text = va_arg(args, const AnsiString*);
                    out += Pad(text == nullptr || text->Buffer == nullptr
                                   ? "(null)"
                                   : std::string(text->Buffer, text->Length),
                               spec);
                }
                break;
            }
            case '%':
                out += '%';
                break;
            case 'n':
                (void)va_arg(args, void*);  // never written to
                break;
            default:
                // Unknown: printed as written, so the mistake shows in the log.
                out.append(start, conversion == 0 ? p : p + 1);
                if (conversion == 0) --p;
                break;
        }
    }
    va_end(args);
    return out;
}

}  // namespace host
