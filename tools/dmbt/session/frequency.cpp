/*
 * Turns a frequency the user typed into a whole number of kHz, and kHz back into text.
 * ParseFrequencyKhz trims spaces and collects the digits with the decimal point removed. It then
 * matches an optional unit against kUnits without regard to case, and scales by shifting decimal
 * digits, so no floating point is involved. Every refusal is a UsageError raised through Refuse.
 * FormatFrequency prints kHz as MHz with three decimals.
 */
#include "tools/dmbt/session/frequency.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "host/kernel/text.h"
#include "tools/dmbt/report/exit_status.h"

namespace dmbt {

namespace {

// The ceiling is the largest uint32_t because the result is returned as one; its 10 digits bound
// the length check below.
constexpr uint64_t kHighestKhz = std::numeric_limits<uint32_t>::max();

struct Unit {
    const char* name;   // lower case
    int kilo_exponent;  // the unit is 10^(3 * kilo_exponent) kHz
};

constexpr Unit kUnits[] = {{"hz", -1}, {"khz", 0}, {"mhz", 1}, {"ghz", 2}};

[[noreturn]] void Refuse(const std::string& text, const std::string& why) {
    throw UsageError("\"" + text + "\": " + why);
}

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

uint32_t ParseFrequencyKhz(const std::string& text) {
    const std::string usage =
        "not a frequency: write kHz as a number (474000) or a number with a unit "
        "(474MHz, 474.5MHz, 0.474GHz)";
    size_t pos = 0;
    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    if (pos == text.size()) Refuse(text, "no frequency given");
    if (text[pos] == '-') Refuse(text, "a frequency cannot be negative");

    std::string digits;  // whole and fraction digits together
    size_t fraction_digits = 0;
    while (pos < text.size() && IsDigit(text[pos])) digits += text[pos++];
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && IsDigit(text[pos])) {
            digits += text[pos++];
            ++fraction_digits;
        }
    }
    if (digits.empty()) Refuse(text, usage);

    while (pos < text.size() && IsSpace(text[pos])) ++pos;
    size_t unit_end = text.size();
    while (unit_end > pos && IsSpace(text[unit_end - 1])) --unit_end;
    const std::string unit_text = text.substr(pos, unit_end - pos);
    int kilo_exponent = 0;
    if (!unit_text.empty()) {
        const Unit* unit = nullptr;
        for (const Unit& known : kUnits) {
            if (host::LowerAscii(unit_text) == known.name) unit = &known;
        }
        if (unit == nullptr) {
            bool letters = true;
            for (char c : unit_text)
                letters = letters && std::isalpha(static_cast<unsigned char>(c));
            // A unit made only of letters but not in kUnits is named back to the user; one holding
            // spaces or digits, such as "MHz x", gets the general usage text.
            if (!letters) Refuse(text, usage);
            Refuse(text, "unknown unit \"" + unit_text + "\" (Hz, kHz, MHz or GHz)");
        }
        kilo_exponent = unit->kilo_exponent;
    }

    // The value in kHz is digits * 10^shift: exact decimal arithmetic, so that
    // 474.5MHz is 474500 kHz and never 474499.
    long shift = 3L * kilo_exponent - static_cast<long>(fraction_digits);
    // A negative shift drops trailing zeros: "474000000Hz" has shift -3 and loses three zeros to
    // give 474000, while "474.0005MHz" (shift -1) meets a 5 and is refused.
    while (shift < 0) {
        if (digits.empty()) break;
        if (digits.back() != '0') Refuse(text, "finer than 1 kHz");
        digits.pop_back();
        ++shift;
    }
    // Leading zeros go before the length check, so "0000474000" is not taken as too long; all
    // zeros, as in "0.000MHz", mean zero and are refused.
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) Refuse(text, "a frequency must be above 0");
    digits.erase(0, first);
    digits.append(static_cast<size_t>(shift > 0 ? shift : 0), '0');

    const std::string too_high =
        "too high: the highest frequency is " + std::to_string(kHighestKhz) + " kHz";
    // Capping the length at 10 digits keeps the uint64_t sum from overflowing; the value check
    // after it catches 10-digit numbers above the ceiling.
    if (digits.size() > std::to_string(kHighestKhz).size()) Refuse(text, too_high);
    uint64_t khz = 0;
    for (char c : digits) khz = khz * 10 + static_cast<uint64_t>(c - '0');
    if (khz > kHighestKhz) Refuse(text, too_high);
    return static_cast<uint32_t>(khz);
}

std::string FormatFrequency(uint32_t khz) {
    char text[32];
    // 474500 becomes "474.500 MHz" and 5 becomes "0.005 MHz".
    std::snprintf(text, sizeof text, "%u.%03u MHz", khz / 1000, khz % 1000);
    return text;
}

}  // namespace dmbt
