// Text put into the HTML and SVG that dmbt writes.
#pragma once

#include <string>

namespace dmbt {

// `text` with the characters markup gives meaning to as entities; control
// characters other than tab and line ends, which XML does not allow, left out.
std::string EscapeMarkup(const std::string& text);

}  // namespace dmbt
