// The MUX node. A PID list set on it is logged as debug data for the media
// center (while a client holds the pending event), and certain entries end
// the MMI dialogs of the setup pages; the list read back is always the same
// two entries.
#include "driver/nodes/demux_nodes.h"
#include "driver/pbda/events/mmi_dialogs.h"
#include "driver/pbda/tuner_filter.h"
#include "driver/support/bounded_strings.h"
#include "driver/support/driver_pool.h"
#include "driver/support/request_buffers.h"

namespace {

constexpr ULONG kResultBytes = sizeof(LONG);
constexpr ULONG kItemBytes = sizeof(BDA_MUX_PIDLISTITEM);
constexpr ULONG kBufferMethodHeader = FIELD_OFFSET(KSM_BDA_BUFFER, argbBuffer);
constexpr ULONG kBufferReplyHeader = FIELD_OFFSET(BDA_BUFFER, argbBuffer);
// A BDA_BUFFER counts as 12 bytes with an empty buffer.
constexpr ULONG kEmptyReplyBytes = sizeof(BDA_BUFFER);

constexpr BDA_MUX_PIDLISTITEM kFixedPidList[] = {
    {0x0000, 0, PID_MPEG2_SECTION_PSI_SI},
    {0x0800, 28201, PID_ELEMENTARY_STREAM},
};
constexpr ULONG kFixedPidListBytes = sizeof(kFixedPidList);
// The size of a BDA_BUFFER less its first buffer byte, plus the list.
constexpr ULONG kFixedReplyBytes = kEmptyReplyBytes - 1 + kFixedPidListBytes;

constexpr char kTextPrefix[] = "MUX-PIDList:";
constexpr ULONG kTextPrefixChars = sizeof(kTextPrefix) - 1;
// Room for each entry's text, the terminator included.
constexpr SIZE_T kEntryTextBytes = 20;

// Elementary-stream entries of the setup pages' services whose arrival ends
// an MMI dialog.
struct MmiTrigger {
    USHORT Pid;
    USHORT Program;
    ULONG Dialog;
};
constexpr MmiTrigger kMmiTriggers[] = {
    {168, 12095, 0}, {168, 12080, 0}, {1101, 28211, 1},
    {701, 28112, 1}, {301, 28229, 2}, {401, 28229, 2},
};
constexpr ULONG kMmiDialogs = 3;

// The entry's PID type as the caller wrote it: any 32-bit value may arrive,
// not only the enumeration's, so it is never read as the enumeration type.
LONG PidTypeOf(const BDA_MUX_PIDLISTITEM& Item) {
    LONG type;
    RtlCopyMemory(&type, &Item.ePIDType, sizeof(type));
    return type;
}

// The dialog the entry ends, or kMmiDialogs when none.
ULONG TriggeredDialog(const BDA_MUX_PIDLISTITEM& Item) {
    if (PidTypeOf(Item) != PID_ELEMENTARY_STREAM) return kMmiDialogs;
    for (const MmiTrigger& trigger : kMmiTriggers)
        if (trigger.Pid == Item.usPIDNumber && trigger.Program == Item.usProgramNumber)
            return trigger.Dialog;
    return kMmiDialogs;
}

// Queues the text as debug data while a client holds the pending event;
// otherwise it is dropped and the request still succeeds.
NTSTATUS QueueListText(TunerFilter* Filter, const char* Text, ULONG Length) {
    NTSTATUS status = STATUS_SUCCESS;
    KIRQL irql;
    KeAcquireSpinLock(&Filter->EventLock, &irql);
    if (Filter->m_FilterEventsManager.IsEnabled() && Filter->m_FilterDebugEventsManager.IsEnabled())
        status = Filter->m_FilterDebugEventsManager.QueueDebugData(Length, Text);
    KeReleaseSpinLock(&Filter->EventLock, irql);
    return status;
}

NTSTATUS SetPidList(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    ULONG output = RequestOutputLength(Irp, Data);
    if (output == 0) {
        Irp->IoStatus.Information = sizeof(KSM_BDA_BUFFER);
        return STATUS_MORE_ENTRIES;
    }
    TunerFilter* filter = GetTunerFilter(KsGetFilterFromIrp(Irp));
    if (!filter) return STATUS_SUCCESS;
    ULONG input = RequestInputLength(Irp);
    if (!Request || input < sizeof(KSM_BDA_BUFFER)) return STATUS_UNSUCCESSFUL;
    if (output < kResultBytes) {
        Irp->IoStatus.Information = kResultBytes;
        return STATUS_BUFFER_OVERFLOW;
    }
    *static_cast<LONG*>(Data) = 0;

    // Whole entries, and no more than the request really holds.
    const KSM_BDA_BUFFER* list = reinterpret_cast<const KSM_BDA_BUFFER*>(Request);
    ULONG count = list->ulBufferSize / kItemBytes;
    ULONG held = (input - kBufferMethodHeader) / kItemBytes;
    if (count > held) count = held;
    const UCHAR* items = list->argbBuffer;

    SIZE_T capacity = kEntryTextBytes * count + kEntryTextBytes;
    char* text = static_cast<char*>(AllocateNonPaged(capacity + 1));
    if (!text) return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(text, kTextPrefix, kTextPrefixChars);
    SIZE_T used = kTextPrefixChars;
    // A dialog is ended once per request however many of its entries arrive.
    bool closed[kMmiDialogs] = {};
    for (ULONG i = 0; i < count; ++i) {
        BDA_MUX_PIDLISTITEM item;
        RtlCopyMemory(&item, items + i * kItemBytes, kItemBytes);
        char entry[kEntryTextBytes];
        if (FormatTextBytes(entry, sizeof(entry), "%d.%d.%d;", static_cast<LONG>(item.usPIDNumber),
                            PidTypeOf(item),
                            static_cast<LONG>(item.usProgramNumber)) != STATUS_SUCCESS)
            break;
        SIZE_T length = 0;
        while (entry[length]) ++length;
        if (used + length + 1 > capacity) break;
        RtlCopyMemory(text + used, entry, length);
        used += length;
        ULONG dialog = TriggeredDialog(item);
        if (dialog < kMmiDialogs && !closed[dialog]) {
            closed[dialog] = true;
            CloseMmiDialog(filter, dialog);
        }
    }
    text[used] = '\0';

    NTSTATUS status = QueueListText(filter, text, static_cast<ULONG>(used));
    FreeNonPaged(text);
    Irp->IoStatus.Information = kResultBytes;
    return status;
}

// A short output is told the size a whole reply needs.
NTSTATUS GetPidList(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    ULONG output = RequestOutputLength(Irp, Data);
    if (output == 0) {
        Irp->IoStatus.Information = kEmptyReplyBytes;
        return STATUS_MORE_ENTRIES;
    }
    if (!GetTunerFilter(KsGetFilterFromIrp(Irp))) return STATUS_SUCCESS;
    BDA_BUFFER* reply = static_cast<BDA_BUFFER*>(Data);
    Irp->IoStatus.Information = kFixedReplyBytes;
    if (output < kFixedReplyBytes || reply->ulBufferSize < kFixedPidListBytes)
        return STATUS_BUFFER_OVERFLOW;
    reply->lResult = 0;
    reply->ulBufferSize = kFixedPidListBytes;
    RtlCopyMemory(static_cast<UCHAR*>(Data) + kBufferReplyHeader, kFixedPidList,
                  kFixedPidListBytes);
    return STATUS_SUCCESS;
}

constexpr KSMETHOD_ITEM kMuxItems[] = {
    {KSMETHOD_BDA_MUX_SETPIDLIST,
     {SetPidList},
     sizeof(KSM_BDA_BUFFER),
     kResultBytes,
     nullptr,
     kNodeMethodType},
    {KSMETHOD_BDA_MUX_GETPIDLIST,
     {GetPidList},
     sizeof(KSM_NODE),
     kEmptyReplyBytes,
     nullptr,
     kNodeMethodType},
};

constexpr KSMETHOD_SET kMuxSets[] = {
    {&KSMETHODSETID_BdaMux, sizeof(kMuxItems) / sizeof(KSMETHOD_ITEM), kMuxItems, 0, nullptr},
};

}  // namespace

constexpr KSAUTOMATION_TABLE MuxNodeAutomation =
    NodeMethodTable(kMuxSets, sizeof(kMuxSets) / sizeof(KSMETHOD_SET));
