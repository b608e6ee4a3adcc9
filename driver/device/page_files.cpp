/*
 * Reads page files named relative to a folder that a value under the device's instance key holds.
 * ReadPageFile builds the key path and a path buffer. ReadFromFolder then reads the folder value,
 * joins it with the file name and opens the file. Without a buffer it asks for the file's size;
 * with one it reads from offset 0. LoadPageFile makes two such calls, first for the size and then
 * for the bytes into a block sized from that answer, so the file may change between them. On every
 * path, each buffer a call allocates is freed before it returns.
 */
#include "driver/device/page_files.h"

#include "driver/device/instance_key.h"
#include "driver/device/instance_values.h"
#include "driver/support/bounded_strings.h"
#include "driver/support/driver_pool.h"

namespace {

// The path buffer's length in characters, the terminating NUL included.
constexpr ULONG kFilePathChars = 260;

PCWSTR FolderValueName(PageFolder Folder) {
    // Any folder other than McmlPageFolder maps to CNMCMLFile.
    return Folder == McmlPageFolder ? u"MCMLFilePath" : u"CNMCMLFile";
}

// Folder text and file name, joined as they are; false when they do not fit
// the path buffer together.
bool JoinFilePath(PWSTR Path, PCUNICODE_STRING Folder, PCWSTR FileName) {
    SIZE_T folderChars = Folder->Length / sizeof(WCHAR);
    // A folder filling the whole buffer would leave CopyWideChars no room, so it is refused here;
    // for shorter folders, CopyWideChars decides whether the name and its NUL fit.
    if (folderChars >= kFilePathChars) return false;
    // The copy is bounded by Length, so the folder text needs no NUL of its own; the name follows
    // its last character with no separator added.
    RtlCopyMemory(Path, Folder->Buffer, folderChars * sizeof(WCHAR));
    return CopyWideChars(Path + folderChars, kFilePathChars - folderChars, FileName) ==
           STATUS_SUCCESS;
}

NTSTATUS OpenPageFile(PWSTR Path, HANDLE* File) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, Path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    IO_STATUS_BLOCK io;
    // FILE_OPEN fails for a missing file. Synchronous non-alert I/O makes ZwReadFile return only
    // when the read is done, so io.Information is already valid.
    return ZwCreateFile(File, GENERIC_READ, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                        FILE_SHARE_READ, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
}

NTSTATUS QueryFileSize(HANDLE File, PULONG Size) {
    FILE_STANDARD_INFORMATION information;
    IO_STATUS_BLOCK io;
    NTSTATUS status = ZwQueryInformationFile(File, &io, &information, sizeof(information),
                                             FileStandardInformation);
    if (!NT_SUCCESS(status)) {
        *Size = 0;
        return status;
    }
    // A size that 32 bits cannot hold must not pass for a small one.
    *Size = information.EndOfFile.HighPart != 0 ? 0xFFFFFFFF : information.EndOfFile.LowPart;
    return status;
}

NTSTATUS ReadFromStart(HANDLE File, PVOID Buffer, PULONG Size) {
    IO_STATUS_BLOCK io;
    LARGE_INTEGER offset;
    offset.QuadPart = 0;
    // At most *Size bytes are read, so a grown file never overruns the buffer. A read that starts
    // at the end fails, which leaves a size of 0.
    NTSTATUS status =
        ZwReadFile(File, nullptr, nullptr, nullptr, &io, Buffer, *Size, &offset, nullptr);
    *Size = NT_SUCCESS(status) ? static_cast<ULONG>(io.Information) : 0;
    return status;
}

// The folder value, the path and the file itself; the caller owns KeyPath
// and FilePath (a buffer of kFilePathChars characters).
NTSTATUS ReadFromFolder(PCWSTR KeyPath, PageFolder Folder, PWSTR FilePath, PVOID Buffer,
                        PULONG Size, PCWSTR FileName) {
    UNICODE_STRING folder = {0, 0, nullptr};
    // A missing key succeeds with no buffer, so it takes the empty branch below rather than this
    // one.
    NTSTATUS status = QueryRegistryString(KeyPath, FolderValueName(Folder), &folder);
    if (!NT_SUCCESS(status)) {
        DbgPrint("MCMLFile not in Registry\n");
        *Size = 0;
        return status;
    }
    bool empty = !FileName || FileName[0] == 0 || !folder.Buffer || folder.Length == 0;
    bool joined = !empty && JoinFilePath(FilePath, &folder, FileName);
    // The folder text is freed before the open, since FilePath already holds its copy.
    if (folder.Buffer) RtlFreeUnicodeString(&folder);
    if (empty) {
        DbgPrint("MCMLFile empty string in Registry\n");
        *Size = 0;
        // An empty folder or file name returns the query's success status with size 0, so the
        // caller must check the size as well.
        return status;
    }
    if (!joined) {
        // Too long to be a path in the page folder: nothing to open.
        DbgPrint("MCMLFile not existing!\n");
        *Size = 0;
        return STATUS_OBJECT_NAME_INVALID;
    }
    HANDLE file = nullptr;
    status = OpenPageFile(FilePath, &file);
    if (!NT_SUCCESS(status)) {
        DbgPrint("MCMLFile not existing!\n");
        *Size = 0;
        return status;
    }
    // The buffer alone chooses the mode: a null buffer asks for the size, any other reads.
    status = Buffer ? ReadFromStart(file, Buffer, Size) : QueryFileSize(file, Size);
    ZwClose(file);
    return status;
}

NTSTATUS ReadPageFile(PKSDEVICE Device, PageFolder Folder, PVOID Buffer, PULONG Size,
                      PCWSTR FileName) {
    DeviceContext* context = GetDeviceContext(Device);
    if (!context || !Size) return STATUS_INVALID_PARAMETER;
    // Its status is ignored, as in ReadGPNVConfig.
    ResolveInstanceKeyName(Device);
    PWSTR keyPath = nullptr;
    NTSTATUS status = BuildInstanceKeyPath(context, &keyPath);
    PWSTR filePath = nullptr;
    if (NT_SUCCESS(status)) {
        filePath = static_cast<PWSTR>(AllocateNonPaged(kFilePathChars * sizeof(WCHAR)));
        if (!filePath) status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status)) {
        status = ReadFromFolder(keyPath, Folder, filePath, Buffer, Size, FileName);
    } else {
        *Size = 0;
    }
    // Whatever the outcome, the path buffers go.
    if (filePath) FreeNonPaged(filePath);
    if (keyPath) FreeNonPaged(keyPath);
    return status;
}

}  // namespace

NTSTATUS ReadMcmlFile(PKSDEVICE Device, PVOID Buffer, PULONG Size, PCWSTR FileName) {
    return ReadPageFile(Device, McmlPageFolder, Buffer, Size, FileName);
}

NTSTATUS ReadCommandFile(PKSDEVICE Device, PVOID Buffer, PULONG Size, PCWSTR FileName) {
    return ReadPageFile(Device, CommandPageFolder, Buffer, Size, FileName);
}

NTSTATUS LoadPageFile(PKSDEVICE Device, PageFolder Folder, PCWSTR FileName, PWSTR* Text,
                      PULONG Bytes) {
    *Text = nullptr;
    *Bytes = 0;
    ULONG size = 0;
    // First pass: the size only, from a fresh registry read and a fresh open.
    NTSTATUS status = ReadPageFile(Device, Folder, nullptr, &size, FileName);
    if (!NT_SUCCESS(status)) return status;
    // An empty file and a file of 4 GiB or more both stop here, before any allocation.
    if (size == 0) return STATUS_END_OF_FILE;
    if (size > kMaxPageFileBytes) return STATUS_INSUFFICIENT_RESOURCES;

    // Room for the bytes rounded up to whole characters, and a NUL character.
    SIZE_T capacity =
        (static_cast<SIZE_T>(size) + 1) / sizeof(WCHAR) * sizeof(WCHAR) + sizeof(WCHAR);
    // For a 5-byte file the capacity is 6 / 2 * 2 + 2 = 8: five bytes, one pad byte and a two-byte
    // NUL.
    PUCHAR block = static_cast<PUCHAR>(AllocateNonPaged(capacity));
    if (!block) return STATUS_INSUFFICIENT_RESOURCES;
    ULONG read = size;
    // The second pass reads the folder value and opens the file again, capped at the first size.
    status = ReadPageFile(Device, Folder, block, &read, FileName);
    // A file that became empty returns STATUS_END_OF_FILE, the same as one that was empty at the
    // first pass.
    if (!NT_SUCCESS(status) || read == 0 || read > size) {
        FreeNonPaged(block);
        return NT_SUCCESS(status) ? STATUS_END_OF_FILE : status;
    }
    // The file may have shrunk since its size was asked: whatever was not
    // read is zero, never pool left-overs.
    RtlZeroMemory(block + read, capacity - read);
    *Text = reinterpret_cast<PWSTR>(block);
    *Bytes = read;
    return STATUS_SUCCESS;
}
