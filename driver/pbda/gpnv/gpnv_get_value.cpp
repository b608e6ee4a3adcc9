// GetValue: a table entry by name (without regard to case), else a command
// or an asset address, else "not found".
#include "driver/pbda/gpnv/gpnv_assets.h"
#include "driver/pbda/gpnv/gpnv_commands.h"
#include "driver/pbda/gpnv/gpnv_methods.h"
#include "driver/pbda/gpnv/gpnv_page_reload.h"
#include "driver/pbda/gpnv/gpnv_reply.h"
#include "driver/support/bounded_strings.h"
#include "driver/support/request_buffers.h"
#include "driver/support/wide_text.h"

namespace {

// The name follows fields of the request this handler does not read.
constexpr ULONG kGetValueNameOffset = 40;

// The requested name inside the request. False when the request holds no
// NUL after the name's start: such a name is answered as not found.
bool RequestedName(PIRP Irp, PKSIDENTIFIER Request, PCWSTR* Name, SIZE_T* Chars) {
    ULONG length = RequestInputLength(Irp);
    if (length <= kGetValueNameOffset) return false;
    *Name = reinterpret_cast<PCWSTR>(reinterpret_cast<const UCHAR*>(Request) + kGetValueNameOffset);
    return BoundedWideLength(*Name, (length - kGetValueNameOffset) / sizeof(WCHAR), Chars);
}

// The first entry whose name equals Name without regard to case, or
// kGPNVEntryCount.
ULONG FindEntryNoCase(const GPNVEntry* Table, PCWSTR Name, SIZE_T Chars) {
    for (ULONG i = 0; i < kGPNVEntryCount; ++i)
        if (EqualsNoCase(Name, Chars, Table[i].Name)) return i;
    return kGPNVEntryCount;
}

struct Reply {
    ULONG Result;
    SIZE_T StringBytes;
    bool Fits;
};

// A value of n characters has the string size 2n + 2; an empty one, 0.
Reply ValueReply(PVOID Data, ULONG Length, PCWSTR Value) {
    SIZE_T chars = WideLength(Value);
    Reply reply = {0, chars ? (chars + 1) * sizeof(WCHAR) : 0, true};
    if (reply.StringBytes) reply.Fits = PutGPNVString(Data, Length, Value, reply.StringBytes);
    return reply;
}

Reply AnswerReply(PVOID Data, ULONG Length, GPNVAnswer* Answer) {
    Reply reply = {0, Answer->StringBytes, true};
    if (Answer->Block) reply.Fits = PutGPNVString(Data, Length, Answer->Text, reply.StringBytes);
    FreeGPNVAnswer(Answer);
    return reply;
}

Reply LookUp(TunerFilter* Filter, PVOID Data, ULONG Length, PCWSTR Name, SIZE_T Chars) {
    ULONG index = FindEntryNoCase(Filter->m_GPNVTable, Name, Chars);
    if (index < kGPNVEntryCount) {
        if (index == kGPNVDiagnosticsReadyPageIndex)
            ReloadGPNVPage(Filter, index, kDiagnosticsReadyPageFile);
        return ValueReply(Data, Length, Filter->m_GPNVTable[index].Value);
    }
    GPNVAnswer answer;
    if (StartsWithNoCase(Name, Chars, kGPNVCommandPrefix)) {
        if (RunGPNVCommand(Filter->Device, Name, Chars, &answer) == GPNVCommandAnswered)
            return AnswerReply(Data, Length, &answer);
    } else if (StartsWithNoCase(Name, Chars, kGPNVAssetPrefix)) {
        ReadAsset(Filter->Device, Name + kGPNVAssetPrefixChars, Chars - kGPNVAssetPrefixChars,
                  &answer);
        return AnswerReply(Data, Length, &answer);
    }
    return {kGPNVNameNotFound, 0, true};
}

}  // namespace

NTSTATUS GPNVGetValue(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    TunerFilter* filter = nullptr;
    ULONG length = 0;
    NTSTATUS status;
    if (!BeginGPNVRequest(Irp, Data, kGPNVReplyBytes, &filter, &length, &status)) return status;
    if (length < kGPNVReplyBytes) return RefuseShortGPNVReply(Irp);

    EmptyGPNVString(Data);
    PCWSTR name = nullptr;
    SIZE_T chars = 0;
    Reply reply = {kGPNVNameNotFound, 0, true};
    AcquireTableMutex(filter);
    if (RequestedName(Irp, Request, &name, &chars))
        reply = LookUp(filter, Data, length, name, chars);
    ReleaseTableMutex(filter);
    FinishGPNVReply(Irp, Data, reply.Result, reply.StringBytes);
    return reply.Fits ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}
