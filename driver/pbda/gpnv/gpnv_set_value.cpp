// SetValue: replaces a table value found by its exact name; the setup and
// diagnostics methods open their MMI dialogs instead.
#include "driver/pbda/events/mmi_dialogs.h"
#include "driver/pbda/gpnv/gpnv_methods.h"
#include "driver/pbda/gpnv/gpnv_page_reload.h"
#include "driver/pbda/gpnv/gpnv_reply.h"
#include "driver/support/driver_pool.h"
#include "driver/support/request_buffers.h"
#include "driver/support/wide_text.h"

namespace {

// The request: the method header, the dialog request, a field this handler
// does not read, the name's and the value's lengths in bytes, then the name
// and the value, neither of them terminated.
constexpr SIZE_T kDialogRequestOffset = 24;
constexpr SIZE_T kNameBytesOffset = 40;
constexpr SIZE_T kValueBytesOffset = 44;
constexpr SIZE_T kNameOffset = 48;
// Lengths that leave fewer than this many bytes around them are not read.
constexpr ULONGLONG kSetValueAllowance = 57;
// The method's result when a dialog was asked for.
constexpr ULONG kDialogRequested = 2;

constexpr WCHAR kSetupPage[] = u"Setup.mcml";
constexpr WCHAR kDiagnosticsPage[] = u"Diagnostics.mcml";

// A terminated copy of Bytes bytes of text (an odd last byte gives way to
// the NUL); null without memory.
PWSTR CopyText(const UCHAR* Source, ULONG Bytes) {
    SIZE_T blockBytes = static_cast<SIZE_T>(Bytes) + sizeof(WCHAR);
    auto* block = static_cast<PWSTR>(AllocateNonPaged(blockBytes));
    if (!block) return nullptr;
    RtlZeroMemory(block, blockBytes);
    RtlCopyMemory(block, Source, Bytes);
    block[Bytes / sizeof(WCHAR)] = 0;
    return block;
}

ULONG FindEntryExactly(const GPNVEntry* Table, PCWSTR Name) {
    for (ULONG i = 0; i < kGPNVEntryCount; ++i)
        if (EqualsExactly(Name, Table[i].Name)) return i;
    return kGPNVEntryCount;
}

// Table work under TableMutex; takes the value block when it keeps it.
ULONG SetEntry(TunerFilter* Filter, ULONG DialogRequest, PCWSTR Name, PWSTR* Value) {
    ULONG index = FindEntryExactly(Filter->m_GPNVTable, Name);
    if (index == kGPNVEntryCount) return 0;
    if (EqualsExactly(Name, kGPNVSetupMethodName)) {
        OpenMmiDialog(Filter, DialogRequest, kSetupPage);
        return kDialogRequested;
    }
    if (EqualsExactly(Name, kGPNVDiagnosticsMethodName)) {
        ReloadGPNVPage(Filter, kGPNVDiagnosticsPageIndex, kDiagnosticsPageFile);
        // Requested, whether or not the dialog's event could be raised.
        OpenMmiDialog(Filter, DialogRequest, kDiagnosticsPage);
        return kDialogRequested;
    }
    ReplaceGPNVValue(Filter->m_GPNVTable, index, *Value);
    *Value = nullptr;
    return 0;
}

}  // namespace

NTSTATUS GPNVSetValue(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    TunerFilter* filter = nullptr;
    ULONG length = 0;
    NTSTATUS status;
    if (!BeginGPNVRequest(Irp, Data, kSetValueReplyBytes, &filter, &length, &status)) return status;
    ULONG requestBytes = RequestInputLength(Irp);
    if (requestBytes < kSetValueRequestBytes) return STATUS_UNSUCCESSFUL;
    Irp->IoStatus.Information = kSetValueReplyBytes;
    if (length < kSetValueReplyBytes) return STATUS_BUFFER_OVERFLOW;

    ULONG dialogRequest = ReadUlongAt(Request, kDialogRequestOffset);
    ULONG nameBytes = ReadUlongAt(Request, kNameBytesOffset);
    ULONG valueBytes = ReadUlongAt(Request, kValueBytesOffset);
    // Lengths that do not fit the request are ignored, not trusted.
    if (requestBytes < kSetValueAllowance + nameBytes + valueBytes) {
        WriteUlongAt(Data, 0, 0);
        return STATUS_SUCCESS;
    }
    const UCHAR* text = reinterpret_cast<const UCHAR*>(Request) + kNameOffset;
    PWSTR name = CopyText(text, nameBytes);
    PWSTR value = CopyText(text + nameBytes, valueBytes);
    if (!name || !value) {
        if (name) FreeNonPaged(name);
        if (value) FreeNonPaged(value);
        return STATUS_UNSUCCESSFUL;
    }
    AcquireTableMutex(filter);
    ULONG result = SetEntry(filter, dialogRequest, name, &value);
    ReleaseTableMutex(filter);
    FreeNonPaged(name);
    if (value) FreeNonPaged(value);
    WriteUlongAt(Data, 0, result);
    return STATUS_SUCCESS;
}
