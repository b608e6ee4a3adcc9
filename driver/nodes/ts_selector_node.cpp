// The TS selector node: any TSID is accepted and forgotten; the TS
// information is answered with no data.
#include "driver/nodes/demux_nodes.h"
#include "driver/support/request_buffers.h"

namespace {

constexpr ULONG kResultBytes = sizeof(LONG);
// This is the smallest output buffer KS passes to GetTsInformation, which still returns no bytes.
constexpr ULONG kTsInformationMinimum = 22;

// Checks that the input holds a whole SETTSID request but never reads the TSID; the only output is
// a 32-bit result of 0.
NTSTATUS SetTsid(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    if (RequestInputLength(Irp) < sizeof(KSM_BDA_TS_SELECTOR_SETTSID)) return STATUS_UNSUCCESSFUL;
    // Set before the output check, so a short buffer is told it needs four bytes.
    Irp->IoStatus.Information = kResultBytes;
    if (RequestOutputLength(Irp, Data) < kResultBytes) return STATUS_BUFFER_OVERFLOW;
    *static_cast<LONG*>(Data) = 0;
    return STATUS_SUCCESS;
}

NTSTATUS GetTsInformation(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    UNREFERENCED_PARAMETER(Data);
    // Reports zero bytes with success, whatever the buffer size.
    Irp->IoStatus.Information = 0;
    return STATUS_SUCCESS;
}

constexpr KSMETHOD_ITEM kTsSelectorItems[] = {
    {KSMETHOD_BDA_TS_SELECTOR_SETTSID,
     {SetTsid},
     sizeof(KSM_BDA_TS_SELECTOR_SETTSID),
     kResultBytes,
     nullptr,
     kNodeMethodType},
    {KSMETHOD_BDA_TS_SELECTOR_GETTSINFORMATION,
     {GetTsInformation},
     sizeof(KSM_NODE),
     kTsInformationMinimum,
     nullptr,
     kNodeMethodType},
};

constexpr KSMETHOD_SET kTsSelectorSets[] = {
    {&KSMETHODSETID_BdaTSSelector, sizeof(kTsSelectorItems) / sizeof(KSMETHOD_ITEM),
     kTsSelectorItems, 0, nullptr},
};

}  // namespace

constexpr KSAUTOMATION_TABLE TsSelectorNodeAutomation =
    NodeMethodTable(kTsSelectorSets, sizeof(kTsSelectorSets) / sizeof(KSMETHOD_SET));
