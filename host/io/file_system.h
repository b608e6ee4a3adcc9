// The files the driver may read: a read-only view of one host folder, the
// simulated machine's drive. The platform's file calls (ZwCreateFile,
// ZwReadFile, ZwQueryInformationFile, ZwClose) work on it. A driver path such
// as "\??\C:\PBDA\Pages\Setup.mcml" loses its prefix and drive letter and is
// looked up below the root one component at a time, without regard to case.
// With no root every open fails: the machine has no drive.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel.h"

namespace host {

class FileSystem {
  public:
    explicit FileSystem(std::string root = {});
    ~FileSystem();
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;

    // The host folder that stands for the drive; empty for none. Handles
    // already open keep the files they opened.
    void SetRoot(const std::string& folder);
    std::string root() const;

    // ---- the platform functions' side
    // Opens an existing file or folder for reading; `root_directory` (a
    // folder handle or NULL) makes the name relative. `information` receives
    // the IO_STATUS_BLOCK Information value (FILE_OPENED, FILE_DOES_NOT_EXIST).
    NTSTATUS Open(const std::string& object_name, HANDLE root_directory, ACCESS_MASK access,
                  ULONG disposition, ULONG options, HANDLE* handle, ULONG_PTR* information);
    bool IsFileHandle(HANDLE handle) const;
    // `offset` null: the handle's current position (synchronous handles only).
    NTSTATUS Read(HANDLE handle, void* buffer, ULONG length, const LARGE_INTEGER* offset,
                  ULONG_PTR* transferred);
    NTSTATUS QueryStandard(HANDLE handle, FILE_STANDARD_INFORMATION* information);
    bool Close(HANDLE handle);

    size_t OpenHandles() const;
    // One line per handle not closed: "files: handle 0x... to <path> not closed".
    std::vector<std::string> OutstandingReport() const;

  private:
    struct OpenFile {
        int descriptor = -1;
        std::string driver_path;
        std::string host_path;
        bool directory = false;
        bool readable = false;
        bool synchronous = false;
        unsigned long long position = 0;
    };

    mutable std::mutex mutex_;
    std::string root_;
    std::map<uintptr_t, OpenFile> handles_;
    uintptr_t next_handle_ = 0;
};

}  // namespace host
