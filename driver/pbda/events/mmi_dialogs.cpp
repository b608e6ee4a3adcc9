#include "driver/pbda/events/mmi_dialogs.h"

#include "driver/pbda/events/event_types.h"
#include "driver/support/request_buffers.h"

namespace {

// The MMI-open event's data: dialog number, dialog request, dialog type, the
// URL's length, the URL in 8-bit characters with its NUL, and a zero.
constexpr SIZE_T kDialogNumberOffset = 0;
constexpr SIZE_T kDialogRequestOffset = 4;
constexpr SIZE_T kDialogTypeOffset = 8;
constexpr SIZE_T kUrlLengthOffset = 24;
constexpr SIZE_T kUrlOffset = 26;
constexpr SIZE_T kOpenDataFixedBytes = 28;
// Room for the resource prefix and any page name of the table.
constexpr SIZE_T kMaxUrlChars = 160;

constexpr WCHAR kResourcePrefix[] = GPNV_RESOURCE_PREFIX;

// The page's URL in 8-bit characters: the prefix and the page name, both
// ASCII. False when it does not fit.
bool BuildDialogUrl(PCWSTR PageName, PCHAR Url, SIZE_T* Chars) {
    const PCWSTR parts[] = {kResourcePrefix, PageName};
    SIZE_T chars = 0;
    for (PCWSTR part : parts) {
        for (SIZE_T i = 0; part[i] != 0; ++i) {
            if (chars == kMaxUrlChars) return false;
            Url[chars++] = static_cast<char>(part[i]);
        }
    }
    Url[chars] = 0;
    *Chars = chars;
    return true;
}

// 0 is never sent: the sequence goes from 0xFFFFFFFF to 1.
ULONG NextDialogNumber(TunerFilter* Filter) {
    if (++Filter->m_MmiEventSequence == 0) Filter->m_MmiEventSequence = 1;
    return Filter->m_MmiEventSequence;
}

// EventLock held.
NTSTATUS QueueOpenEvent(TunerFilter* Filter, ULONG DialogRequest, PCSTR Url, SIZE_T UrlChars) {
    if (!Filter->m_FilterEventsManager.IsEnabled()) return STATUS_UNSUCCESSFUL;
    UCHAR data[kOpenDataFixedBytes + kMaxUrlChars];
    SIZE_T dataBytes = kOpenDataFixedBytes + UrlChars;
    RtlZeroMemory(data, dataBytes);
    WriteUlongAt(data, kDialogNumberOffset, NextDialogNumber(Filter));
    WriteUlongAt(data, kDialogRequestOffset, DialogRequest);
    WriteGuidAt(data, kDialogTypeOffset, kMmiDialogType);
    USHORT urlLength = static_cast<USHORT>(UrlChars);
    RtlCopyMemory(data + kUrlLengthOffset, &urlLength, sizeof(urlLength));
    // The URL's NUL and the closing zero are already there.
    RtlCopyMemory(data + kUrlOffset, Url, UrlChars);

    EventRecord* record =
        AllocateEventRecord(kMmiOpenEventType, static_cast<ULONG>(dataBytes), data);
    if (!record) return STATUS_UNSUCCESSFUL;
    NTSTATUS status = Filter->m_FilterEventsManager.QueueEvent(record);
    if (!NT_SUCCESS(status)) FreeEventRecord(record);
    return status;
}

}  // namespace

NTSTATUS OpenMmiDialog(TunerFilter* Filter, ULONG DialogRequest, PCWSTR PageName) {
    char url[kMaxUrlChars + 1];
    SIZE_T urlChars = 0;
    if (!BuildDialogUrl(PageName, url, &urlChars)) return STATUS_UNSUCCESSFUL;
    KIRQL oldIrql;
    KeAcquireSpinLock(&Filter->EventLock, &oldIrql);
    // Nobody subscribed: nobody to show a dialog to.
    NTSTATUS status = Filter->EventEntry ? QueueOpenEvent(Filter, DialogRequest, url, urlChars)
                                         : STATUS_UNSUCCESSFUL;
    KeReleaseSpinLock(&Filter->EventLock, oldIrql);
    return status;
}

NTSTATUS CloseMmiDialog(TunerFilter* Filter, ULONG DialogNumber) {
    UNREFERENCED_PARAMETER(DialogNumber);
    KIRQL oldIrql;
    KeAcquireSpinLock(&Filter->EventLock, &oldIrql);
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (Filter->EventEntry && Filter->m_FilterEventsManager.IsEnabled()) {
        EventRecord* record = AllocateEventRecord(kMmiCloseEventType, 0, nullptr);
        if (record) {
            status = Filter->m_FilterEventsManager.QueueEvent(record);
            if (!NT_SUCCESS(status)) FreeEventRecord(record);
        }
    }
    KeReleaseSpinLock(&Filter->EventLock, oldIrql);
    return status;
}
