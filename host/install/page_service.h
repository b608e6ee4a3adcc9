// What the receiver's installer puts on a machine for the media center's page
// service: the instance key's values (media/page-service.reg) and the page
// files (media/pages/), which go below the folder PBDA of the machine's drive
// where those values point. Tests, and dmbt, seed a simulated machine from
// the same files.
//
// The page files are kept as UTF-8 text in the source tree and stored on the
// drive as the driver reads them, UTF-16LE; a file that starts with a UTF-8
// byte-order mark (an image asset) starts with the UTF-16 one on the drive.
#pragma once

#include <string>

namespace host {

class Host;

// The folder of the drive (relative to its root, '/' between folders) that
// receives the contents of media/pages/.
constexpr char kPageServiceDriveFolder[] = "PBDA";

// The source tree's media folder.
std::string SourceMediaFolder();

// Loads <media_folder>/page-service.reg into the host's registry and writes
// every file below <media_folder>/pages to the drive's folder PBDA. The host
// must have a drive (FileSystem root). Throws std::runtime_error naming the
// file that failed.
void InstallPageService(Host& host, const std::string& media_folder = SourceMediaFolder());

// Stores one page file of the source tree on the machine's drive, at
// `drive_path` ('/' between folders, relative to the drive's root), in the
// form the driver reads; folders are created as needed. Throws
// std::runtime_error naming the file that failed, or when the host has no
// drive.
void StorePageFile(Host& host, const std::string& source_path, const std::string& drive_path);

// UTF-8 text as UTF-16LE bytes. Throws std::runtime_error on bytes that are
// not UTF-8.
std::string Utf8ToUtf16le(const std::string& text);

}  // namespace host
