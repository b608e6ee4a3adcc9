/*
 * Parses MCML text with libxml2 into an McmlPage. A Walker first collects, in document order, the
 * first UI name, commands as buttons, literal texts and graphics, and Navigate targets, and
 * records each Changed handler that navigates when a command is invoked; Finish then gives each
 * button the address of the first such handler for its command. The two steps let a handler appear
 * before or after its command, and a matched handler's Navigate stays out of the page's own
 * navigations. Text that is not well-formed XML throws with libxml2's last message.
 */
#include "tools/dmbt/media/mcml_page.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <stdexcept>

namespace dmbt {

namespace {

// Deleter for unique_ptr, so the document is freed on every path out of ParseMcml, throws
// included.
struct DocumentFree {
    void operator()(xmlDoc* document) const { xmlFreeDoc(document); }
};

bool Named(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// A missing attribute and an empty one both come back as "".
std::string Attribute(const xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    if (value == nullptr) return "";
    std::string text(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return text;
}

// "[Scan.Invoked]" names the command Scan.
std::string InvokedCommand(const std::string& source) {
    const std::string suffix = ".Invoked]";
    // The length test rejects an empty command: "[.Invoked]" is 10 characters, not more than 9 +
    // 1, so it gives "".
    if (source.size() <= suffix.size() + 1 || source.front() != '[' ||
        source.compare(source.size() - suffix.size(), suffix.size(), suffix) != 0)
        return "";
    // Strips '[' and the suffix: "[Scan.Invoked]" has 14 characters, so substr(1, 4) is "Scan".
    return source.substr(1, source.size() - suffix.size() - 1);
}

// Depth-first in document order over `node`'s descendants, not `node` itself; the first Navigate
// found ends the search even when its Source is empty.
std::string FirstNavigation(const xmlNode* node) {
    for (const xmlNode* child = node->children; child; child = child->next) {
        if (Named(child, "Navigate")) return Attribute(child, "Source");
        std::string found = FirstNavigation(child);
        if (!found.empty()) return found;
    }
    return "";
}

class Walker {
  public:
    explicit Walker(McmlPage& page) : page_(page) {}

    void Walk(const xmlNode* node) {
        for (; node; node = node->next) {
            if (node->type != XML_ELEMENT_NODE) continue;
            // Only the first UI element's name is kept.
            if (Named(node, "UI") && page_.ui.empty()) page_.ui = Attribute(node, "Name");
            // Commands without a Name are skipped; one without a Description is labelled with its
            // name.
            if (Named(node, "Command") && !Attribute(node, "Name").empty()) {
                McmlButton button;
                button.name = Attribute(node, "Name");
                button.label = Attribute(node, "Description");
                if (button.label.empty()) button.label = button.name;
                page_.buttons.push_back(button);
            }
            if (Named(node, "Changed")) {
                const std::string command = InvokedCommand(Attribute(node, "Source"));
                const std::string address = FirstNavigation(node);
                // A handler lacking either part falls through and is treated as an ordinary
                // element, children included.
                if (!command.empty() && !address.empty()) {
                    invoked_.emplace_back(command, address);
                    continue;  // its Navigate belongs to the command
                }
            }
            if (Named(node, "Navigate") && !Attribute(node, "Source").empty())
                page_.navigations.push_back(Attribute(node, "Source"));
            // Texts bound to a property ("[Command.Description]") show a button's label.
            const std::string content = Attribute(node, "Content");
            if (Named(node, "Text") && !content.empty() && content.front() != '[')
                page_.texts.push_back(content);
            if (Named(node, "Graphic") && !content.empty() && content.front() != '[')
                page_.images.push_back(content);
            Walk(node->children);
        }
    }

    // Runs after the whole walk so handlers found anywhere in the page are matched; a button keeps
    // the first address given to it.
    void Finish() {
        for (McmlButton& button : page_.buttons)
            for (const auto& [command, address] : invoked_)
                if (command == button.name && button.address.empty()) button.address = address;
    }

  private:
    McmlPage& page_;
    std::vector<std::pair<std::string, std::string>> invoked_;
};

}  // namespace

McmlPage ParseMcml(const std::string& text) {
    // No network, no entities from outside the page, quiet: a page is data.
    std::unique_ptr<xmlDoc, DocumentFree> document(
        xmlReadMemory(text.data(), static_cast<int>(text.size()), "page.mcml", "UTF-8",
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    // libxml2 returns no document on failure; the last error may be missing, and trailing newlines
    // are trimmed from its message.
    if (!document) {
        const xmlError* error = xmlGetLastError();
        std::string why = error && error->message ? error->message : "not XML";
        while (!why.empty() && why.back() == '\n') why.pop_back();
        throw std::runtime_error("the page is not well-formed MCML: " + why);
    }
    McmlPage page;
    Walker walker(page);
    // The walk starts at the root element and also visits any elements among its siblings.
    walker.Walk(xmlDocGetRootElement(document.get()));
    walker.Finish();
    return page;
}

}  // namespace dmbt
