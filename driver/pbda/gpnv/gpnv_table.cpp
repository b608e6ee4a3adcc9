// The GPNV table's built-in entries, its configuration switch and the
// replacement of values.
#include "driver/pbda/gpnv/gpnv_table.h"

#include "driver/device/instance_values.h"
#include "driver/pbda/gpnv/gpnv_pages.h"
#include "driver/support/bounded_strings.h"
#include "driver/support/driver_pool.h"

namespace {

// Built-in text only; BuildGPNVTable copies both strings, so the table never owns or frees these
// literals.
struct GPNVDefault {
    PCWSTR Name;
    PCWSTR Value;
};

// Row i becomes entry i, so this order must stay in step with the index constants in gpnv_table.h:
// rows 21 and 22 are the methods SetValue recognises, row 27 is the diagnostics page
// ReloadGPNVPage replaces, and only rows below 24 are enumerated by index.
const GPNVDefault kGPNVDefaults[kGPNVEntryCount] = {
    {u"PBDA:/NV/Variable/Connector Id", u""},
    {u"PBDA:/NV/Variable/Device Id", u"D1AC3899-802C-4b13-9870-56B2F2CCB3A2"},
    {u"PBDA:/NV/Variable/Tuner Id", GPNV_TUNER_ID},
    {u"PBDA:/NV/Variable/Supported Languages", u"ENG-US,JPN-JP,DEU-DE,FRE-FR"},
    {u"PBDA:/NV/Variable/Firmware Version", u""},
    {u"PBDA:/NV/Variable/MSD Type", u""},
    {u"PBDA:/NV/Variable/MSD Version", u"0.99.01"},
    {u"PBDA:/NV/Variable/Manufacturer", u""},
    {u"PBDA:/NV/Variable/Model Name", u"DU RADEDOD DMB-TH"},
    {u"PBDA:/NV/Variable/Model Number", u""},
    {u"PBDA:/NV/Variable/Serial Number", u"1.0.0.4"},
    // The network type that the source-types document names as well.
    {u"PBDA:/NV/Variable/Tuner Types", u"216C62DF-6D7F-4E9A-8571-05F14EDB766A"},
    {u"PBDA:/NV/Variable/Configured Tuner Types", u""},
    {u"PBDA:/NV/Variable/PBDA Version", u""},
    {u"PBDA:/NV/Variable/Postal Code", u"47891"},
    {GPNV_VARIABLE_PREFIX u"Windows Version", u"NOTHING"},
    {GPNV_VARIABLE_PREFIX u"MCE/MCML Version", u"NOTHING"},
    {GPNV_VARIABLE_PREFIX u"MCE/TuningSpaces/Assets/BrandingLogo.png", u"NOTHING"},
    {GPNV_VARIABLE_PREFIX u"MCE/Extended GuideTypes", u"NOTHING"},
    {GPNV_VARIABLE_PREFIX u"MCE/Closed Captioning Format UUID", u"NOTHING"},
    {GPNV_VARIABLE_PREFIX u"MCE/Source Types", kGPNVSourceTypesValue},
    {kGPNVSetupMethodName, u""},
    {kGPNVDiagnosticsMethodName, u""},
    {u"PBDA:/NV/Variable/RESERVED_DYNAMIC", u"0"},
    {GPNV_RESOURCE_PREFIX u"testpage.html", kGPNVTestPageHtml},
    {GPNV_RESOURCE_PREFIX u"moreinfo.html", kGPNVMoreInfoHtml},
    {GPNV_RESOURCE_PREFIX u"Setup.mcml", kGPNVSetupRedirectMcml},
    {GPNV_RESOURCE_PREFIX u"Diagnostics.mcml", kGPNVDiagnosticsMcml},
    {GPNV_RESOURCE_PREFIX u"DiagnosticsReady.mcml", kGPNVDiagnosticsReadyMcml},
    {GPNV_RESOURCE_PREFIX u"testpage.mcml", kGPNVTestPageMcml},
};

// Copies through the NUL, so an empty default still yields a one-character block and values are
// never null; a null return means the pool had no block.
PWSTR DuplicateWideString(PCWSTR Text) {
    SIZE_T chars = WideLength(Text) + 1;
    PWSTR copy = static_cast<PWSTR>(AllocateNonPaged(chars * sizeof(WCHAR)));
    if (copy) CopyWideChars(copy, chars, Text);
    return copy;
}

// Nulls the slot after freeing, so a later FreeString or FreeGPNVTable on the same entry finds
// nothing to free.
VOID FreeString(PWSTR* Text) {
    if (*Text) FreeNonPaged(*Text);
    *Text = nullptr;
}

// Overwrites a name in place. The "UnUsed" names are exactly as long as the
// method names they replace, so the block always has room.
VOID RenameEntry(GPNVEntry* Entry, PCWSTR Name) {
    CopyWideChars(Entry->Name, WideLength(Entry->Name) + 1, Name);
}

}  // namespace

NTSTATUS BuildGPNVTable(GPNVEntry* Table) {
    for (ULONG i = 0; i < kGPNVEntryCount; ++i) {
        Table[i].Name = DuplicateWideString(kGPNVDefaults[i].Name);
        Table[i].Value = DuplicateWideString(kGPNVDefaults[i].Value);
        if (!Table[i].Name || !Table[i].Value) {
            FreeGPNVTable(Table);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    return STATUS_SUCCESS;
}

VOID ApplyGPNVConfig(GPNVEntry* Table, PKSDEVICE Device) {
    UNICODE_STRING config = {0, 0, nullptr};
    NTSTATUS status = ReadGPNVConfig(Device, &config);
    // config.Length counts bytes, so only a one-character "0" (Length 2) disables the methods:
    // "00" (Length 4), "1" or an empty value keeps them, and any failed read disables them.
    bool disabled = !NT_SUCCESS(status) ||
                    (config.Buffer && config.Length == sizeof(WCHAR) && config.Buffer[0] == u'0');
    if (disabled) {
        // After the rename SetValue no longer finds an entry by the method names, so it answers 0
        // and opens no dialog, and NameFromIndex lists the UnUsed names instead.
        RenameEntry(&Table[kGPNVSetupMethodIndex], kGPNVUnusedSetupName);
        RenameEntry(&Table[kGPNVDiagnosticsMethodIndex], kGPNVUnusedDiagnosticsName);
    }
    // Only a successful read hands over text; a failed one leaves nothing to free.
    if (config.Buffer) RtlFreeUnicodeString(&config);
}

VOID ReplaceGPNVValue(GPNVEntry* Table, ULONG Index, PWSTR Value) {
    // An index past the table still frees Value, so the block always passes to this call and the
    // caller must not touch it again.
    if (Index >= kGPNVEntryCount) {
        if (Value) FreeNonPaged(Value);
        return;
    }
    FreeString(&Table[Index].Value);
    Table[Index].Value = Value;
}

VOID FreeGPNVTable(GPNVEntry* Table) {
    for (ULONG i = 0; i < kGPNVEntryCount; ++i) {
        FreeString(&Table[i].Name);
        FreeString(&Table[i].Value);
    }
}
