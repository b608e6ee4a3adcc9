#include "driver/pbda/gpnv/gpnv_assets.h"

#include "driver/device/page_files.h"
#include "driver/pbda/gpnv/page_names.h"

namespace {

constexpr WCHAR kAssetFolder[] = u"Images\\";
constexpr SIZE_T kAssetFolderChars = sizeof(kAssetFolder) / sizeof(WCHAR) - 1;

}  // namespace

VOID ReadAsset(PKSDEVICE Device, PCWSTR Name, SIZE_T NameChars, GPNVAnswer* Answer) {
    Answer->Block = nullptr;
    Answer->Text = nullptr;
    Answer->StringBytes = 0;
    WCHAR path[kGPNVAssetPathChars + 1];
    RtlCopyMemory(path, kAssetFolder, kAssetFolderChars * sizeof(WCHAR));
    SIZE_T chars = kGPNVAssetPathChars - kAssetFolderChars;
    if (NameChars < chars) chars = NameChars;
    RtlCopyMemory(path + kAssetFolderChars, Name, chars * sizeof(WCHAR));
    path[kAssetFolderChars + chars] = 0;
    // The name decides where the path leads; it must stay in the folder.
    if (!IsNameInsideFolder(path)) return;

    PWSTR text = nullptr;
    ULONG bytes = 0;
    if (!NT_SUCCESS(LoadPageFile(Device, CommandPageFolder, path, &text, &bytes))) return;
    Answer->Block = text;
    // Past the byte-order mark. The reader's block holds the file's bytes
    // rounded up to whole characters and a NUL character, so the file's size
    // in bytes is always there to copy from this point.
    Answer->Text = text + 1;
    Answer->StringBytes = bytes;
}
