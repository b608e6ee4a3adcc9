/*
 * Renders a parsed MCML page as one self-contained HTML document: escaped title and address, each
 * image inlined as a data: URI, texts as paragraphs, and a nav of button and navigation links.
 * Image bytes pass through DataUri, which keeps input that DecodeBase64 accepts and encodes
 * anything else with EncodeBase64. MimeType picks the URI's type from the name's extension.
 */
#include "tools/dmbt/media/html_page.h"

#include <cctype>

#include "tools/dmbt/report/markup_text.h"

namespace dmbt {

namespace {

constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each full group of three bytes becomes four digits; a tail of one or two bytes is padded, e.g.
// "M" (0x4D) gives v = 0x4D0000, digits 19 and 16, so "TQ==".
std::string EncodeBase64(const std::string& bytes) {
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size so input shorter than three bytes does not underflow.
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 |
                     static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out += kBase64Digits[(v >> shift) & 0x3F];
    }
    if (i < bytes.size()) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kBase64Digits[(v >> 18) & 0x3F];
        out += kBase64Digits[(v >> 12) & 0x3F];
        // The third digit exists only when the tail has two bytes; the fourth is always padding.
        out += i + 1 < bytes.size() ? kBase64Digits[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

// Only the name's tail is lower-cased, against lowercase suffixes, so "PHOTO.JPG" gives
// image/jpeg; unknown extensions fall back to application/octet-stream.
std::string MimeType(const std::string& name) {
    auto ends = [&](const char* suffix) {
        std::string s(suffix);
        if (name.size() < s.size()) return false;
        for (size_t i = 0; i < s.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(name[name.size() - s.size() + i])) != s[i])
                return false;
        return true;
    };
    if (ends(".png")) return "image/png";
    if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
    if (ends(".gif")) return "image/gif";
    if (ends(".bmp")) return "image/bmp";
    return "application/octet-stream";
}

}  // namespace

// Collects six bits per digit and emits a byte whenever eight are held; carriage returns, line
// feeds and spaces are skipped and each '=' is counted.
bool DecodeBase64(const std::string& text, std::string* bytes) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    size_t padding = 0;
    for (char c : text) {
        if (c == '\r' || c == '\n' || c == ' ') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding) return false;  // nothing after the padding
        const char* at = std::char_traits<char>::find(kBase64Digits, 64, c);
        if (at == nullptr) return false;
        // High bits shifted out of the 32-bit word do not matter: only the eight bits just
        // completed are read.
        bits = bits << 6 | static_cast<uint32_t>(at - kBase64Digits);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    // More than two '=' or no decoded byte at all means not Base64, so empty text is rejected. The
    // digit count need not be a multiple of four: "TQ" decodes to "M" and leftover bits are
    // dropped.
    if (padding > 2 || out.empty()) return false;
    *bytes = out;
    return true;
}

std::string DataUri(const std::string& name, const std::string& bytes) {
    std::string decoded;
    // The decoded bytes are discarded; only the verdict decides whether `bytes` is used as is or
    // encoded.
    const std::string base64 = DecodeBase64(bytes, &decoded) ? bytes : EncodeBase64(bytes);
    std::string compact;
    // Line breaks and spaces from wrapped Base64 are removed so the URI sits in one attribute
    // value.
    for (char c : base64)
        if (c != '\r' && c != '\n' && c != ' ') compact += c;
    return "data:" + MimeType(name) + ";base64," + compact;
}

std::string RenderHtml(const McmlPage& page, const std::string& address,
                       const std::map<std::string, std::string>& images) {
    // A page without a UI name takes the address as its title.
    const std::string title = page.ui.empty() ? address : page.ui;
    std::string html =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + EscapeMarkup(title) +
        "</title>\n<style>\n"
        "body { background: #0b1e3a; color: white; font-family: sans-serif; margin: 2em; }\n"
        "a.button { display: inline-block; margin: 0.5em 1em 0.5em 0; padding: 0.4em 1em;"
        " background: dimgray; color: white; text-decoration: none; }\n"
        "a.button:hover { background: palegoldenrod; color: dimgray; }\n"
        "img { image-rendering: pixelated; width: 64px; }\n"
        ".address { color: #9ab; font-size: small; }\n"
        "</style>\n</head>\n<body>\n"
        "<p class=\"address\">" +
        EscapeMarkup(address) + "</p>\n";
    for (const std::string& image : page.images) {
        const auto found = images.find(image);
        // With no '/', rfind returns npos and npos + 1 wraps to 0, so the whole address becomes
        // the name.
        const std::string name = image.substr(image.rfind('/') + 1);
        // An asset missing from `images` becomes a visible note rather than a broken img.
        if (found == images.end()) {
            html += "<p class=\"missing\">image " + EscapeMarkup(name) + " could not be read</p>\n";
            continue;
        }
        html += "<img alt=\"" + EscapeMarkup(name) + "\" title=\"" + EscapeMarkup(image) +
                "\" src=\"" + DataUri(name, found->second) + "\">\n";
    }
    for (const std::string& text : page.texts) html += "<p>" + EscapeMarkup(text) + "</p>\n";
    html += "<nav>\n";
    for (const McmlButton& button : page.buttons) {
        // A button whose command has no navigation address becomes a link without href.
        html += button.address.empty()
                    ? "<a class=\"button\">" + EscapeMarkup(button.label) + "</a>\n"
                    : "<a class=\"button\" href=\"" + EscapeMarkup(button.address) + "\">" +
                          EscapeMarkup(button.label) + "</a>\n";
    }
    for (const std::string& target : page.navigations)
        html += "<a class=\"button\" href=\"" + EscapeMarkup(target) + "\">" +
                EscapeMarkup(target) + "</a>\n";
    html += "</nav>\n</body>\n</html>\n";
    return html;
}

}  // namespace dmbt
