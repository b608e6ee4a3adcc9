/*
 * Hands a page file's text to the table on a successful load, after which ReplaceGPNVValue owns
 * the block.
 */
#include "driver/pbda/gpnv/gpnv_page_reload.h"

#include "driver/device/page_files.h"

VOID ReloadGPNVPage(TunerFilter* Filter, ULONG Index, PCWSTR FileName) {
    PWSTR text = nullptr;
    ULONG bytes = 0;
    if (NT_SUCCESS(LoadPageFile(Filter->Device, McmlPageFolder, FileName, &text, &bytes)))
        ReplaceGPNVValue(Filter->m_GPNVTable, Index, text);
}
