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

// Length modifier of a directive. Number uses it to choose between reading a 64-bit argument and
// reading an int, which it then cuts to 8 or 16 bits; Long32 and Default both print the full int.
enum class Size { Default, Char, Short, Long32, Long64 };

// One parsed directive. width and precision stay -1 when absent, so later code can tell "not
// given" from an explicit 0.
struct Directive {
    std::string flags;
    int width = -1;
    int precision = -1;
    Size size = Size::Default;
    bool wide = false;  // 'w' prefix (or 'l' before c/s)
};

// Pads text to the width; width counts characters (UTF-8 code points).
std::string Pad(const std::string& text, const Directive& directive) {
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), so "héllo" is 5 characters,
    // though 6 bytes, and width 5 adds nothing.
    size_t characters = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
    // Text already as wide as the width is returned unchanged, never cut.
    if (directive.width < 0 || characters >= static_cast<size_t>(directive.width)) return text;
    std::string padding(directive.width - characters, ' ');
    // The '-' flag puts the spaces after the text; padding is always spaces, even with the '0'
    // flag.
    return directive.flags.find('-') != std::string::npos ? text + padding : padding + text;
}

// Stops at the terminator or after precision bytes, whichever comes first; a null pointer prints
// "(null)" instead of being read.
std::string Narrow(const char* text, int precision) {
    if (text == nullptr) return "(null)";
    size_t length = 0;
    while (text[length] != 0 && (precision < 0 || length < static_cast<size_t>(precision)))
        ++length;
    return std::string(text, length);
}

// Here precision counts UTF-16 code units, not UTF-8 output bytes.
std::string Wide(const char16_t* text, int precision) {
    if (text == nullptr) return "(null)";
    size_t units = 0;
    while (text[units] != 0 && (precision < 0 || units < static_cast<size_t>(precision))) ++units;
    return Utf16ToUtf8(text, units);
}

// Rebuilds a C library directive from the parsed flags, width and precision and lets snprintf
// write the digits.
std::string Number(char conversion, const Directive& directive, va_list& args) {
    bool is_signed = conversion == 'd' || conversion == 'i';
    std::string format = "%" + directive.flags;
    if (directive.width >= 0) format += std::to_string(directive.width);
    if (directive.precision >= 0) format += "." + std::to_string(directive.precision);
    char text[128];
    if (directive.size == Size::Long64) {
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
    // The casts keep the low bits and reinterpret them: %hd of 0x12345 prints 9029 (0x2345), %hhd
    // of 255 prints -1.
    if (is_signed) {
        int kept = directive.size == Size::Short  ? static_cast<int16_t>(value)
                   : directive.size == Size::Char ? static_cast<int8_t>(value)
                                                  : value;
        std::snprintf(text, sizeof text, format.c_str(), kept);
    } else {
        // Unsigned case: %hx of -1 prints "ffff", while %x and %lx of -1 both print "ffffffff".
        unsigned kept = directive.size == Size::Short  ? static_cast<uint16_t>(value)
                        : directive.size == Size::Char ? static_cast<uint8_t>(value)
                                                       : static_cast<unsigned>(value);
        std::snprintf(text, sizeof text, format.c_str(), kept);
    }
    return text;
}

}  // namespace

// Parses each directive in the order flags, width, precision, size, conversion, and takes its
// arguments from a copy, so the caller's va_list is not advanced.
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
        Directive directive;
        // Flags may repeat in any order; they are passed through to snprintf as typed.
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
            directive.flags += *p++;
        // A '*' width reads an int argument before the value; a negative one turns into '-' and
        // its magnitude, so -8 left-justifies in 8 characters.
        if (*p == '*') {
            directive.width = va_arg(args, int);
            if (directive.width < 0) {
                directive.flags += '-';
                directive.width = -directive.width;
            }
            ++p;
        } else {
            // The first digit replaces -1 with 0 before accumulating: "12" gives 0*10+1, then
            // 1*10+2.
            while (*p >= '0' && *p <= '9')
                directive.width = (directive.width < 0 ? 0 : directive.width * 10) + (*p++ - '0');
        }
        // A '.' without digits means precision 0, so "%.s" prints nothing; a negative '*'
        // precision stays below 0 and then limits nothing.
        if (*p == '.') {
            ++p;
            directive.precision = 0;
            if (*p == '*') {
                directive.precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= '0' && *p <= '9')
                    directive.precision = directive.precision * 10 + (*p++ - '0');
            }
        }
        // The two-letter prefixes are tested before their one-letter forms so "hh" and "ll" are
        // not taken as "h" and "l".
        if (p[0] == 'h' && p[1] == 'h') {
            directive.size = Size::Char;
            p += 2;
        } else if (*p == 'h') {
            directive.size = Size::Short;
            ++p;
        } else if (p[0] == 'l' && p[1] == 'l') {
            directive.size = Size::Long64;
            p += 2;
        } else if (*p == 'l') {
            // A lone 'l' means 32 bits on the platform and also makes %lc and %ls UTF-16.
            directive.size = Size::Long32;
            directive.wide = true;
            ++p;
        } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            directive.size = Size::Long64;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            directive.size = Size::Long32;
            p += 3;
        } else if (*p == 'I' || *p == 'z') {
            directive.size = Size::Long64;  // pointer-sized on the 64-bit platform
            ++p;
        } else if (*p == 'w') {
            directive.wide = true;
            ++p;
        }
        // This is 0 when the format ends inside a directive; the default case handles that.
        char conversion = *p;
        switch (conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                out += Number(conversion, directive, args);
                break;
            case 'p': {
                // The platform prints a pointer as 16 upper-case hex digits.
                char text[32];
                // Width and '-' still apply through Pad: %20p puts four spaces before the 16
                // digits.
                std::snprintf(text, sizeof text, "%016llX",
                              static_cast<unsigned long long>(
                                  reinterpret_cast<uintptr_t>(va_arg(args, void*))));
                out += Pad(text, directive);
                break;
            }
            case 'c':
            case 'C': {
                int value = va_arg(args, int);
                // %C is wide unless 'h' is given; %c is wide only with 'l' or 'w'.
                bool wide = conversion == 'C' ? directive.size != Size::Short : directive.wide;
                if (wide && used_wide != nullptr) *used_wide = true;
                char16_t unit = static_cast<char16_t>(value);
                out += Pad(wide ? Utf16ToUtf8(&unit, 1) : std::string(1, static_cast<char>(value)),
                           directive);
                break;
            }
            case 's':
            case 'S': {
                // Same choice for text: %S, %ls and %ws read UTF-16, %s and %hS read 8-bit text.
                bool wide = conversion == 'S' ? directive.size != Size::Short : directive.wide;
                if (wide && used_wide != nullptr) *used_wide = true;
                if (wide) {
                    out += Pad(Wide(va_arg(args, const char16_t*), directive.precision), directive);
                } else {
                    out += Pad(Narrow(va_arg(args, const char*), directive.precision), directive);
                }
                break;
            }
            case 'Z': {
                if (directive.wide) {
                    if (used_wide != nullptr) *used_wide = true;
                    const auto* text = va_arg(args, const UNICODE_STRING*);
                    out +=
                        Pad(text == nullptr || text->Buffer == nullptr ? "(null)"
                                                                       : UnicodeStringToUtf8(text),
                            directive);
                } else {
                    // An ANSI_STRING: Length, MaximumLength, char* Buffer.
                    struct AnsiString {
                        // Length counts bytes and the buffer need not end in 0, so it is copied by
                        // length, and precision is ignored.
                        USHORT Length;
                        USHORT MaximumLength;
                        const char* Buffer;
                    };
                    const auto* text = va_arg(args, const AnsiString*);
                    out += Pad(text == nullptr || text->Buffer == nullptr
                                   ? "(null)"
                                   : std::string(text->Buffer, text->Length),
                               directive);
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
                // When the format ends inside a directive, p is on the terminator; stepping back
                // lets the loop's ++p land on it and stop. "ab%5" thus prints "ab%5"; an unknown
                // "%q" prints "%q" and takes no argument.
                if (conversion == 0) --p;
                break;
        }
    }
    // Ends only the copy; the caller still ends its own list.
    va_end(args);
    return out;
}

}  // namespace host
