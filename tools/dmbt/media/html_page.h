// An MCML page as an HTML page a browser shows: its texts as paragraphs,
// its buttons as links to their command addresses, the addresses it
// navigates to as links, and its images inline as data: URIs (no file
// beside the page, nothing fetched).
#pragma once

#include <map>
#include <string>

#include "tools/dmbt/media/mcml_page.h"

namespace dmbt {

// `images`: asset address -> the asset's bytes as the driver returned them
// (Base64 text for the media center's Base64Binary assets).
std::string RenderHtml(const McmlPage& page, const std::string& address,
                       const std::map<std::string, std::string>& images);

// A data: URI for an asset named `name`: its MIME type from the extension;
// Base64 text is taken as it is, other bytes are encoded.
std::string DataUri(const std::string& name, const std::string& bytes);
// Base64 text as bytes; false when it is not Base64.
bool DecodeBase64(const std::string& text, std::string* bytes);

}  // namespace dmbt
