/*
 * Seeds a simulated machine with the page service. InstallPageService loads the .reg file into the
 * host's registry, then walks the media pages folder and passes each regular file to
 * StorePageFile. StorePageFile reads the file with a size bound, converts it from UTF-8 to
 * UTF-16LE and writes it below the drive's root under the PBDA folder. The drive's root comes from
 * the host's FileSystem, and it must be set before either call.
 */
#include "host/install/page_service.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "host/host.h"
#include "host/io/file_system.h"
#include "host/registry/reg_file.h"
#include "host/registry/registry.h"

namespace host {

namespace {

// Page files are small; a larger one is not one of ours.
constexpr size_t kPageFileMaxBytes = 1024 * 1024;

// Writes one 16-bit unit, low byte first, so the output is little-endian; every caller passes a
// value below 0x10000.
void AppendUnit(std::string& out, uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

}  // namespace

std::string SourceMediaFolder() {
    return DMBT_MEDIA_DIR;
}

std::string Utf8ToUtf16le(const std::string& text) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        // The lead byte's top bits give the number of continuation bytes: 110xxxxx has one,
        // 1110xxxx two and 11110xxx three. A stray continuation byte (0x80 to 0xBF) or a byte of
        // 0xF8 and above falls through to the throw.
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
        } else if (lead >= 0x80) {
            throw std::runtime_error("not UTF-8 text at byte " + std::to_string(i));
        }
        if (extra > text.size() - i - 1)
            throw std::runtime_error("UTF-8 text cut short at byte " + std::to_string(i));
        // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07. For example, "é" is C3
        // A9, which gives 0x03 and then (0x03 << 6) | 0x29 = 0xE9.
        uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
        for (size_t k = 1; k <= extra; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                throw std::runtime_error("not UTF-8 text at byte " + std::to_string(i + k));
            code = (code << 6) | (next & 0x3F);
        }
        // Code points above the basic plane become a surrogate pair. For example, U+1F600 minus
        // 0x10000 is 0xF600, which gives 0xD800|0x3D = 0xD83D and then 0xDC00|0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            AppendUnit(out, 0xD800 | (code >> 10));
            AppendUnit(out, 0xDC00 | (code & 0x3FF));
        } else {
            AppendUnit(out, code);
        }
        i += extra + 1;
    }
    return out;
}

void StorePageFile(Host& host, const std::string& source_path, const std::string& drive_path) {
    std::string root = host.files().root();
    if (root.empty()) throw std::runtime_error("the machine has no drive for the page files");
    std::string text = ReadBoundedFile(source_path, kPageFileMaxBytes);
    std::filesystem::path out_path = std::filesystem::path(root) / drive_path;
    std::filesystem::create_directories(out_path.parent_path());
    std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
    std::string bytes = Utf8ToUtf16le(text);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + out_path.string());
}

void InstallPageService(Host& host, const std::string& media_folder) {
    std::filesystem::path media(media_folder);
    host.registry().LoadRegFile((media / "page-service.reg").string());

    if (host.files().root().empty())
        throw std::runtime_error("the machine has no drive for the page files");
    std::filesystem::path pages = media / "pages";
    std::filesystem::path target(kPageServiceDriveFolder);
    std::error_code error;
    // The error_code overloads end the walk at the first unreadable entry, or at once if the pages
    // folder is missing, and do not throw; the check after the loop turns that into a
    // runtime_error naming the folder.
    for (std::filesystem::recursive_directory_iterator it(pages, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file()) continue;
        // The relative path keeps subfolders, and generic_string gives the '/' separators that
        // StorePageFile expects.
        std::filesystem::path relative = std::filesystem::relative(it->path(), pages);
        StorePageFile(host, it->path().string(), (target / relative).generic_string());
    }
    if (error) throw std::runtime_error("cannot read " + pages.string() + ": " + error.message());
}

}  // namespace host
