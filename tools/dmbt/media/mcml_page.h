// What a person sees of an MCML page the media center shows: its texts, its
// buttons (a command's description, and the address its Invoked rule
// navigates to, if any), the pages it navigates to by itself, and its
// images (asset addresses). Parsed with libxml2; a page that is not
// well-formed XML is refused.
#pragma once

#include <string>
#include <vector>

namespace dmbt {

struct McmlButton {
    std::string name;
    std::string label;    // the command's description, else its name
    std::string address;  // "" for a command that navigates nowhere
};

struct McmlPage {
    std::string ui;  // the first UI's name
    std::vector<std::string> texts;
    std::vector<McmlButton> buttons;
    std::vector<std::string> navigations;  // addresses no command stands for
    std::vector<std::string> images;
};

// Throws std::runtime_error naming the parser's complaint.
McmlPage ParseMcml(const std::string& text);

}  // namespace dmbt
