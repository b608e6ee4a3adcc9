// Page files of the PBDA page service: UTF-16 mark-up (and image assets) in
// the folders that the instance key names, read whole at every request.
// PASSIVE_LEVEL.
#pragma once

#include "platform/ks.h"

// Without a buffer: *Size receives the file's size in bytes (0xFFFFFFFF for a
// file of 4 GiB or more). With a buffer: reads up to *Size bytes from the
// start of the file and sets *Size to the bytes actually read. When the
// folder value cannot be read or is empty, or the file cannot be opened,
// *Size is 0. A failed status and a size of 0 both mean: no file.
// ReadMcmlFile looks in the folder of MCMLFilePath, ReadCommandFile in that
// of CNMCMLFile; the file name is appended to the folder text as it is.
NTSTATUS ReadMcmlFile(PKSDEVICE Device, PVOID Buffer, PULONG Size, PCWSTR FileName);
NTSTATUS ReadCommandFile(PKSDEVICE Device, PVOID Buffer, PULONG Size, PCWSTR FileName);

enum PageFolder {
    McmlPageFolder,     // MCMLFilePath: the diagnostics pages
    CommandPageFolder,  // CNMCMLFile: the command pages and the image assets
};

// The largest page file read into memory: non-paged pool is scarce, and no
// page of the service comes near it.
constexpr ULONG kMaxPageFileBytes = 0x100000;

// Reads a whole page file into a new pool block (driver tag) that the caller
// owns: *Text holds the *Bytes bytes actually read, then zeroes to the end of
// the block, so the text always ends in a UTF-16 NUL, whatever the file's
// length or a change of it since its size was asked. No file, an empty file,
// a failed read or a file above kMaxPageFileBytes: a failure status, *Text
// null and *Bytes 0.
NTSTATUS LoadPageFile(PKSDEVICE Device, PageFolder Folder, PCWSTR FileName, PWSTR* Text,
                      PULONG Bytes);
