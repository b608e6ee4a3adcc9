// The pieces the text reports are made of.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dmbt {

// "  label                  value\n": a report's field, values aligned.
std::string FieldLine(const std::string& label, const std::string& value,
                      const std::string& indent = "  ");
// A new line within a field's value, aligned under the value.
std::string FieldBreak(const std::string& indent = "  ");
// "1 read", "2 reads".
std::string Counted(uint64_t count, const std::string& one, const std::string& many);
// "%.3f" of a value in its unit, e.g. seconds from nanoseconds.
std::string Decimal3(double value);

// What the verifier found, as a run's failure: "" when nothing, else "the
// verifier found 2 problems in the run".
std::string VerifierFailure(const std::vector<std::string>& problems);
// "\nVerifier:\n  <problem>\n..." for a text report; "" when nothing.
std::string VerifierText(const std::vector<std::string>& problems);

}  // namespace dmbt
