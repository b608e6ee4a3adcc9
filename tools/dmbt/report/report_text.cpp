/*
 * Formats the small pieces of the text reports: aligned fields, counted nouns, three-place
 * decimals and what the verifier found.
 */
#include "tools/dmbt/report/report_text.h"

#include <cstdio>

namespace dmbt {

namespace {

constexpr size_t kLabelWidth = 22;

}  // namespace

std::string FieldLine(const std::string& label, const std::string& value,
                      const std::string& indent) {
    std::string line = indent + label;
    // Labels are padded to 22 columns, plus one space, so values line up; a longer label pushes
    // its value right instead.
    line.append(label.size() < kLabelWidth ? kLabelWidth - label.size() : 0, ' ');
    return line + " " + value + "\n";
}

std::string FieldBreak(const std::string& indent) {
    // Matches FieldLine's value column: the indent, the 22-column label and its space.
    return "\n" + std::string(indent.size() + kLabelWidth + 1, ' ');
}

// Only exactly 1 takes the singular, so 0 gives "0 reads".
std::string Counted(uint64_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Decimal3(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

std::string VerifierFailure(const std::vector<std::string>& problems) {
    if (problems.empty()) return "";
    return "the verifier found " + Counted(problems.size(), "problem", "problems") + " in the run";
}

std::string VerifierText(const std::vector<std::string>& problems) {
    if (problems.empty()) return "";
    std::string text = "\nVerifier:\n";
    for (const std::string& problem : problems) text += "  " + problem + "\n";
    return text;
}

}  // namespace dmbt
