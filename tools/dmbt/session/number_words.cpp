/*
 * Parses the numbers, hex bytes and key presses the user gives on the command line, and formats
 * bytes back. ParseNumber and ParseHexBytes both rest on ParseUnsigned, which reads digits in base
 * 10 or 16 and stops once the value passes a cap. ParseKeyPress splits KEY@TIME and reads the key
 * with ParseNumber. Every rejection is a UsageError.
 */
#include "tools/dmbt/session/number_words.h"

#include <cctype>
#include <cmath>
#include <cstdio>

#include "tools/dmbt/report/exit_status.h"

namespace dmbt {

namespace {

// A day: far past any run's end.
constexpr double kMaxPressSeconds = 86400;

bool ParseUnsigned(const std::string& text, int base, uint64_t max, uint64_t* value) {
    // Empty text is refused, and so is text over 20 characters. The cap is checked after each
    // digit, so with the default cap "4294967296" fails at its last digit.
    if (text.empty() || text.size() > 20) return false;
    uint64_t result = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) {
            digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        } else {
            return false;
        }
        if (digit >= base) return false;
        result = result * base + digit;
        if (result > max) return false;
    }
    *value = result;
    return true;
}

bool HasHexPrefix(const std::string& text) {
    // Something must follow the prefix, so "0x" alone is read as decimal and refused on the 'x'.
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

uint32_t ParseNumber(const std::string& text, const std::string& what, uint64_t max) {
    uint64_t value = 0;
    const bool ok = HasHexPrefix(text) ? ParseUnsigned(text.substr(2), 16, max, &value)
                                       : ParseUnsigned(text, 10, max, &value);
    if (!ok)
        throw UsageError(what + ": \"" + text + "\" is not a number from 0 to " +
                         std::to_string(max));
    return static_cast<uint32_t>(value);
}

std::vector<uint8_t> ParseHexBytes(const std::vector<std::string>& words, const std::string& what) {
    std::vector<uint8_t> bytes;
    for (const std::string& word : words) {
        uint64_t value = 0;
        const std::string digits = HasHexPrefix(word) ? word.substr(2) : word;
        // At most two digits are allowed after an optional 0x: "a", "1a" and "0x1a" pass, while
        // "100" and "" do not.
        if (digits.size() > 2 || !ParseUnsigned(digits, 16, 0xFF, &value))
            throw UsageError(what + ": \"" + word + "\" is not a byte in hexadecimal (00 to ff)");
        bytes.push_back(static_cast<uint8_t>(value));
    }
    return bytes;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
    std::string text;
    char byte[4];
    for (uint8_t value : bytes) {
        std::snprintf(byte, sizeof byte, "%02x", value);
        text += (text.empty() ? "" : " ") + std::string(byte);
    }
    return text;
}

receiver::KeyPress ParseKeyPress(const std::string& text) {
    const size_t at = text.find('@');
    if (at == std::string::npos)
        throw UsageError("--press: \"" + text + "\" is not KEY@TIME (e.g. 0x0C@250ms)");
    receiver::KeyPress press;
    press.key = ParseNumber(text.substr(0, at), "--press");
    std::string time = text.substr(at + 1);
    double scale = 1;
    // A trailing "ms" scales by 1e-3 and a trailing "s" is dropped; a bare number is seconds.
    if (time.size() > 2 && time.compare(time.size() - 2, 2, "ms") == 0) {
        scale = 1e-3;
        time.resize(time.size() - 2);
    } else if (!time.empty() && time.back() == 's') {
        time.resize(time.size() - 1);
    }
    double seconds = -1;
    size_t used = 0;
    try {
        seconds = std::stod(time, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    seconds *= scale;
    // The count in used must cover the whole text, which rejects trailing junk. The isfinite test
    // refuses "inf" and "nan", which stod accepts. A throw from stod leaves used at 0.
    if (time.empty() || used != time.size() || !std::isfinite(seconds) || seconds < 0 ||
        seconds > kMaxPressSeconds)
        throw UsageError("--press: \"" + text +
                         "\": the time is seconds from 0 to a day, or ms (e.g. 250ms, 1.5s)");
    // Rounded to the nearest nanosecond: "0x0C@250ms" gives key 12 and 250000000 ns.
    press.time_ns = static_cast<uint64_t>(std::llround(seconds * 1e9));
    return press;
}

}  // namespace dmbt
