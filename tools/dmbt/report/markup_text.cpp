/*
 * Replaces the five characters markup gives meaning to with entities and drops control bytes below
 * 0x20 other than tab and line ends; bytes from 0x80 up pass through, so multi-byte UTF-8
 * survives.
 */
#include "tools/dmbt/report/markup_text.h"

namespace dmbt {

std::string EscapeMarkup(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\t':
            case '\n':
            case '\r':
                out += c;
                break;
            default:
                // char may be signed, so the cast keeps bytes from 0x80 up from counting as
                // control characters.
                if (static_cast<unsigned char>(c) >= 0x20) out += c;
        }
    }
    return out;
}

}  // namespace dmbt
