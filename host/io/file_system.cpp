#include "host/io/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/kernel/text.h"

namespace host {

namespace {

// Platform values the driver does not use, so they live here only.
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
// The Information values Open reports: opened on success, and does-not-exist when only the last
// component is missing.
constexpr ULONG_PTR kFileOpened = 1;
constexpr ULONG_PTR kFileDoesNotExist = 5;
constexpr ULONG kFileDirectoryFile = 0x00000001;
constexpr ULONG kFileSynchronousIoAlert = 0x00000010;
// Together with a HighPart of -1, this LowPart asks Read to use the handle's current position.
constexpr ULONG kFileUsePointerPosition = 0xFFFFFFFE;

// Access that would change the medium: generic write and all, write and
// append data, write EA and attributes, delete, write DAC and owner.
constexpr ACCESS_MASK kWriteAccess =
    0x50000000 | 0x2 | 0x4 | 0x10 | 0x100 | 0x10000 | 0x40000 | 0x80000;
// Access that includes reading data: generic read and all, maximum allowed.
constexpr ACCESS_MASK kReadAccess = GENERIC_READ | 0x10000000 | 0x02000000 | FILE_READ_DATA;
// Synchronous I/O needs SYNCHRONIZE, which the generic rights include.
constexpr ACCESS_MASK kSynchronizeAccess =
    SYNCHRONIZE | GENERIC_READ | 0x40000000 | 0x10000000 | 0x02000000;

// Above the registry's handles, so that ZwClose can tell the two apart.
constexpr uintptr_t kFirstHandle = 0xFFFFFFFFC0000000ull;
// QueryStandard rounds AllocationSize up to whole clusters; for example, a 5000-byte file reports
// 8192.
constexpr uint64_t kClusterBytes = 4096;

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           LowerAscii(text.substr(0, prefix.size())) == LowerAscii(prefix);
}

// Refuses empty, "." and ".." components, control bytes and the characters the platform forbids in
// names. '/' is the host's separator, so refusing it together with ".." leaves each component a
// single name within its folder. A backslash never arrives here because SplitDrivePath splits on
// it.
bool IsValidComponent(const std::string& part) {
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) return false;
        switch (c) {
            case '<':
            case '>':
            case ':':
            case '"':
            case '/':
            case '|':
            case '?':
            case '*':
                return false;
            default:
                break;
        }
    }
    return true;
}

// The components of a path on the drive, or the status that refuses it.
NTSTATUS SplitDrivePath(const std::string& object_name, std::vector<std::string>* parts,
                        bool* names_folder) {
    std::string name = object_name;
    // Only the first matching prefix is removed; a name without any prefix, such as "C:\x", is
    // taken as it is.
    for (const char* prefix : {"\\??\\", "\\DosDevices\\", "\\GLOBAL??\\"}) {
        if (StartsWithNoCase(name, prefix)) {
            name = name.substr(std::string(prefix).size());
            break;
        }
    }
    // Any drive letter is accepted, and every letter maps to the same root; "C:" and "C:\" both
    // name the drive's root folder.
    bool drive = name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) &&
                 name[1] == ':' && (name.size() == 2 || name[2] == '\\');
    if (!drive) {
        // Another object name space (\Device\...) holds nothing of ours; a
        // relative name needs a root directory.
        return !name.empty() && name[0] == '\\' ? STATUS_OBJECT_PATH_NOT_FOUND
                                                : STATUS_OBJECT_NAME_INVALID;
    }
    // substr(3) drops "C:\", and a trailing backslash marks a folder and is removed. For example,
    // "C:\PBDA\" gives the parts {"PBDA"} with names_folder true.
    std::string rest = name.size() > 3 ? name.substr(3) : std::string();
    *names_folder = rest.empty() || rest.back() == '\\';
    if (!rest.empty() && rest.back() == '\\') rest.pop_back();
    parts->clear();
    if (rest.empty()) return STATUS_SUCCESS;
    std::string part;
    // The appended backslash closes the last component in the same loop; a doubled backslash
    // yields an empty component, which IsValidComponent refuses.
    for (char c : rest + "\\") {
        if (c != '\\') {
            part += c;
            continue;
        }
        if (!IsValidComponent(part)) return STATUS_OBJECT_NAME_INVALID;
        parts->push_back(part);
        part.clear();
    }
    return STATUS_SUCCESS;
}

// The entry of `folder` named `part`: the exact spelling if present, else the
// first (in sorted order) that differs only in case.
bool FindEntry(const std::filesystem::path& folder, const std::string& part,
               std::filesystem::path* found) {
    std::error_code error;
    if (std::filesystem::exists(folder / part, error) && !error) {
        *found = folder / part;
        return true;
    }
    // The scan picks the smallest matching name in byte order, so the result does not depend on
    // the folder's listing order. For example, with "Page.htm" and "page.htm" present, "PAGE.HTM"
    // finds "Page.htm".
    std::string wanted = LowerAscii(part);
    std::string best;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::string name = it->path().filename().string();
        if (LowerAscii(name) == wanted && (best.empty() || name < best)) best = name;
    }
    if (best.empty()) return false;
    *found = folder / best;
    return true;
}

}  // namespace

FileSystem::FileSystem(std::string root) : root_(std::move(root)) {}

FileSystem::~FileSystem() {
    for (auto& entry : handles_) ::close(entry.second.descriptor);
}

// Handles already open keep their descriptors and are not affected by a new root.
void FileSystem::SetRoot(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    root_ = folder;
}

std::string FileSystem::root() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return root_;
}

NTSTATUS FileSystem::Open(const std::string& object_name, HANDLE root_directory, ACCESS_MASK access,
                          ULONG disposition, ULONG options, HANDLE* handle,
                          ULONG_PTR* information) {
    std::lock_guard<std::mutex> lock(mutex_);
    *information = 0;
    std::string name = object_name;
    if (root_directory != nullptr) {
        auto base = handles_.find(AddressKey(root_directory));
        if (base == handles_.end()) return STATUS_INVALID_HANDLE;
        if (!base->second.directory) return kStatusNotADirectory;
        if (!name.empty() && name[0] == '\\') return STATUS_OBJECT_NAME_INVALID;
        name = base->second.driver_path;
        if (name.back() != '\\') name += '\\';
        name += object_name;
    }
    // The drive is read-only: nothing is created, replaced or written.
    if ((access & kWriteAccess) != 0 || disposition != FILE_OPEN) return STATUS_ACCESS_DENIED;
    // Either synchronous option makes the handle keep a position for Read, and that needs
    // SYNCHRONIZE or a generic right that includes it.
    bool synchronous = (options & (kFileSynchronousIoAlert | FILE_SYNCHRONOUS_IO_NONALERT)) != 0;
    if (synchronous && (access & kSynchronizeAccess) == 0) return STATUS_INVALID_PARAMETER;

    std::vector<std::string> parts;
    bool names_folder = false;
    NTSTATUS status = SplitDrivePath(name, &parts, &names_folder);
    if (!NT_SUCCESS(status)) return status;
    // Checked after parsing, so a malformed name is reported before a missing drive.
    if (root_.empty()) return STATUS_OBJECT_PATH_NOT_FOUND;

    std::error_code error;
    std::filesystem::path current(root_);
    if (!std::filesystem::is_directory(current, error)) return STATUS_OBJECT_PATH_NOT_FOUND;
    // Every component except the last must be an existing folder: a missing middle component gives
    // path-not-found, and a missing last one gives name-not-found with Information set to 5.
    for (size_t i = 0; i < parts.size(); ++i) {
        bool last = i + 1 == parts.size();
        std::filesystem::path next;
        if (!FindEntry(current, parts[i], &next)) {
            if (!last) return STATUS_OBJECT_PATH_NOT_FOUND;
            *information = kFileDoesNotExist;
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        if (!last && !std::filesystem::is_directory(next, error))
            return STATUS_OBJECT_PATH_NOT_FOUND;
        current = next;
    }
    bool directory = std::filesystem::is_directory(current, error);
    if (directory && (options & FILE_NON_DIRECTORY_FILE)) return kStatusFileIsADirectory;
    if (!directory && (options & kFileDirectoryFile)) return kStatusNotADirectory;
    if (!directory && names_folder) return STATUS_OBJECT_NAME_INVALID;

    // Folders are opened too, so a directory handle has a descriptor for fstat and can serve as
    // the root of relative opens.
    int descriptor = ::open(current.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return errno == EACCES ? STATUS_ACCESS_DENIED : STATUS_OBJECT_NAME_NOT_FOUND;
    OpenFile file;
    file.descriptor = descriptor;
    file.driver_path = name;
    file.host_path = current.string();
    file.directory = directory;
    // Records whether the access includes reading data; Read refuses a handle without it, but
    // QueryStandard does not check it.
    file.readable = (access & kReadAccess) != 0;
    file.synchronous = synchronous;
    // Keys step by 4 from kFirstHandle + 4 and are never reused within one FileSystem.
    uintptr_t key = kFirstHandle + 4 * ++next_handle_;
    handles_.emplace(key, std::move(file));
    *handle = reinterpret_cast<HANDLE>(key);
    *information = kFileOpened;
    return STATUS_SUCCESS;
}

bool FileSystem::IsFileHandle(HANDLE handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.count(AddressKey(handle)) != 0;
}

NTSTATUS FileSystem::Read(HANDLE handle, void* buffer, ULONG length, const LARGE_INTEGER* offset,
                          ULONG_PTR* transferred) {
    std::lock_guard<std::mutex> lock(mutex_);
    *transferred = 0;
    auto found = handles_.find(AddressKey(handle));
    if (found == handles_.end()) return STATUS_INVALID_HANDLE;
    OpenFile& file = found->second;
    if (file.directory) return STATUS_INVALID_DEVICE_REQUEST;
    if (!file.readable) return STATUS_ACCESS_DENIED;
    if (buffer == nullptr && length != 0) return STATUS_INVALID_PARAMETER;
    // A missing offset, or the pair (-1, 0xFFFFFFFE), means the current position, which only
    // synchronous handles keep.
    bool use_position =
        offset == nullptr || (offset->HighPart == -1 && offset->LowPart == kFileUsePointerPosition);
    if (use_position && !file.synchronous) return STATUS_INVALID_PARAMETER;
    if (!use_position && offset->QuadPart < 0) return STATUS_INVALID_PARAMETER;
    unsigned long long start =
        use_position ? file.position : static_cast<unsigned long long>(offset->QuadPart);

    struct stat info;
    if (::fstat(file.descriptor, &info) != 0) return STATUS_UNSUCCESSFUL;
    auto size = static_cast<unsigned long long>(info.st_size);
    // For example, reading a 100-byte file at offset 100 returns STATUS_END_OF_FILE with nothing
    // transferred.
    if (start >= size) return STATUS_END_OF_FILE;
    // For example, a 100-byte file read at offset 90 with length 64 wants only 10 bytes.
    unsigned long long wanted = std::min<unsigned long long>(length, size - start);
    auto* out = static_cast<char*>(buffer);
    unsigned long long done = 0;
    // pread retries on EINTR and loops over short reads; it leaves the descriptor's own offset
    // alone, so the position lives only in OpenFile.
    while (done < wanted) {
        ssize_t n =
            ::pread(file.descriptor, out + done, wanted - done, static_cast<off_t>(start + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return STATUS_UNSUCCESSFUL;
        if (n == 0) break;  // the file shrank under us
        done += static_cast<unsigned long long>(n);
    }
    // A zero-length read at a valid offset succeeds with 0 bytes.
    if (done == 0 && wanted != 0) return STATUS_END_OF_FILE;
    // Synchronous handles advance their position even when an explicit offset was given.
    if (file.synchronous) file.position = start + done;
    *transferred = static_cast<ULONG_PTR>(done);
    return STATUS_SUCCESS;
}

NTSTATUS FileSystem::QueryStandard(HANDLE handle, FILE_STANDARD_INFORMATION* information) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = handles_.find(AddressKey(handle));
    if (found == handles_.end()) return STATUS_INVALID_HANDLE;
    const OpenFile& file = found->second;
    struct stat info;
    if (::fstat(file.descriptor, &info) != 0) return STATUS_UNSUCCESSFUL;
    // Directories report size 0, whatever the host's st_size says.
    uint64_t size = file.directory ? 0 : static_cast<uint64_t>(info.st_size);
    information->EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    information->AllocationSize.QuadPart =
        static_cast<LONGLONG>((size + kClusterBytes - 1) / kClusterBytes * kClusterBytes);
    information->NumberOfLinks = static_cast<ULONG>(info.st_nlink);
    information->DeletePending = FALSE;
    information->Directory = file.directory ? TRUE : FALSE;
    return STATUS_SUCCESS;
}

bool FileSystem::Close(HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = handles_.find(AddressKey(handle));
    // Returns false, and touches nothing, for a handle not in the table.
    if (found == handles_.end()) return false;
    ::close(found->second.descriptor);
    handles_.erase(found);
    return true;
}

size_t FileSystem::OpenHandles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return handles_.size();
}

std::vector<std::string> FileSystem::OutstandingReport() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    for (const auto& entry : handles_) {
        char text[32];
        // Each line gives the key in hex and the name the driver opened, one line per handle still
        // open.
        std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(entry.first));
        lines.push_back(std::string("files: handle ") + text + " to " + entry.second.driver_path +
                        " not closed");
    }
    return lines;
}

}  // namespace host
