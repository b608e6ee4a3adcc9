// The platform's file entry points, on the host's read-only drive. ZwClose,
// shared with the registry, is in registry_api.cpp.
#include <cstdio>
#include <string>

#include "host/host.h"
#include "host/io/file_system.h"
#include "host/kernel/irql.h"
#include "host/kernel/text.h"
#include "host/verifier/verifier.h"

namespace {

// Returned by ZwQueryInformationFile for an information class other than standard, and for a
// missing or too-small buffer.
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003L);
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// Every entry point works on the file system of Host::Current().
host::FileSystem& Files() {
    return host::Host::Current().files();
}

// Reports a call above PASSIVE_LEVEL through the verifier but does not stop it.
void CheckPassive(const char* function) {
    KIRQL irql = host::CurrentIrql();
    if (irql == PASSIVE_LEVEL) return;
    host::Host::Current().verifier().Report(
        "IRQL", std::string(function) + " at IRQL " + std::to_string(irql) +
                    ": file services run at PASSIVE_LEVEL only");
}

// Prints the handle with %p, so the report shows the exact value the driver passed.
void ReportUnknownHandle(const char* function, HANDLE handle) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", handle);
    host::Host::Current().verifier().Report(
        "files", std::string(function) + " with " + text + ", which is not an open file handle");
}

}  // namespace

extern "C" {

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) {
    // Allocation size, attributes, share access and extended attributes play no part on the
    // read-only drive; only the access, the disposition and the options reach FileSystem::Open.
    UNREFERENCED_PARAMETER(AllocationSize);
    UNREFERENCED_PARAMETER(FileAttributes);
    UNREFERENCED_PARAMETER(ShareAccess);
    UNREFERENCED_PARAMETER(EaBuffer);
    UNREFERENCED_PARAMETER(EaLength);
    CheckPassive("ZwCreateFile");
    if (FileHandle == nullptr || IoStatusBlock == nullptr || ObjectAttributes == nullptr ||
        ObjectAttributes->ObjectName == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::string name = host::UnicodeStringToUtf8(ObjectAttributes->ObjectName);
    HANDLE root = ObjectAttributes->RootDirectory;
    // A root directory must be a handle this file system issued; anything else is reported and
    // refused before the name is parsed.
    if (root != nullptr && !Files().IsFileHandle(root)) {
        ReportUnknownHandle("ZwCreateFile", root);
        return STATUS_INVALID_HANDLE;
    }
    ULONG_PTR information = 0;
    HANDLE handle = nullptr;
    NTSTATUS status = Files().Open(name, root, DesiredAccess, CreateDisposition, CreateOptions,
                                   &handle, &information);
    // The status block is filled on failure too. For example, a missing last name component leaves
    // Information at 5 (file does not exist). The caller's handle is written only on success.
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = information;
    if (NT_SUCCESS(status)) *FileHandle = handle;
    return status;
}

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PVOID ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                    PLARGE_INTEGER ByteOffset, PULONG Key) {
    UNREFERENCED_PARAMETER(Event);
    UNREFERENCED_PARAMETER(ApcRoutine);
    UNREFERENCED_PARAMETER(ApcContext);
    UNREFERENCED_PARAMETER(Key);
    CheckPassive("ZwReadFile");
    // The handle is checked before the status block, so an unknown handle is reported even when
    // IoStatusBlock is null.
    if (!Files().IsFileHandle(FileHandle)) {
        ReportUnknownHandle("ZwReadFile", FileHandle);
        return STATUS_INVALID_HANDLE;
    }
    if (IoStatusBlock == nullptr) return STATUS_INVALID_PARAMETER;
    ULONG_PTR transferred = 0;
    // Event, APC and key are ignored because the read completes before the call returns.
    NTSTATUS status = Files().Read(FileHandle, Buffer, Length, ByteOffset, &transferred);
    IoStatusBlock->Status = status;
    IoStatusBlock->Information = transferred;
    return status;
}

NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass) {
    CheckPassive("ZwQueryInformationFile");
    if (!Files().IsFileHandle(FileHandle)) {
        ReportUnknownHandle("ZwQueryInformationFile", FileHandle);
        return STATUS_INVALID_HANDLE;
    }
    if (IoStatusBlock == nullptr) return STATUS_INVALID_PARAMETER;
    // Cleared first, so every failure path reports zero bytes.
    IoStatusBlock->Information = 0;
    NTSTATUS status;
    // Only FileStandardInformation is answered; any other class is refused before the buffer is
    // looked at.
    if (FileInformationClass != FileStandardInformation) {
        status = kStatusInvalidInfoClass;
    } else if (FileInformation == nullptr || Length < sizeof(FILE_STANDARD_INFORMATION)) {
        status = kStatusInfoLengthMismatch;
    } else {
        status = Files().QueryStandard(FileHandle,
                                       static_cast<PFILE_STANDARD_INFORMATION>(FileInformation));
        // On success, Information holds the size of the structure that was filled.
        if (NT_SUCCESS(status)) IoStatusBlock->Information = sizeof(FILE_STANDARD_INFORMATION);
    }
    IoStatusBlock->Status = status;
    return status;
}

}  // extern "C"
