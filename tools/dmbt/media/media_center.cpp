/*
 * Sends the GPNV, eventing, debug and MUX methods to the tuner filter as KS method requests, and
 * decodes their replies into strings, records and result codes. Filter methods go through Call,
 * which stamps the KSMETHOD header over the front of the request. StringReply and CallSized build
 * on Call to learn a reply's size before fetching the whole reply. ReceiveEvents drains the
 * pending queue: for each record it calls FetchEvent, then FetchDebugData when the record
 * announces debug data, then CompleteEvent. pending_ is the only member state these calls change:
 * Subscribe sets it, and TakeSignal and Unsubscribe read it. Every refusal becomes a
 * std::runtime_error through Refused.
 */
#include "tools/dmbt/media/media_center.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/graph/node_method_request.h"
#include "host/graph/pbda_event_types.h"
#include "host/kernel/text.h"
#include "tools/dmbt/report/status_meaning.h"

namespace dmbt {

namespace {

using host::ks::kDebugAnnouncementType;
using host::ks::kGpnvUpdateType;
using host::ks::kMmiCloseType;
using host::ks::kMmiOpenType;

// The string reply: result, string size (the capacity offered on entry),
// then the string.
constexpr ULONG kStringReplyHeader = 8;
// The fewest bytes a string-reply buffer is given, even when the size query names fewer.
constexpr ULONG kStringReplyMinimum = 12;
// The reply's size for a string of n bytes: its header, less the one byte of
// the string placeholder it counts.
constexpr ULONG kStringReplyOverhead = 11;
// GetValue's request is zero up to here, past the KSMETHOD header; the name as NUL-terminated
// UTF-16 starts at this offset.
constexpr ULONG kGetValueNameOffset = 40;
// A short name is padded with zeros to this size; e.g. "ab" gives 40 + 6 = 46 bytes, padded to 48.
constexpr ULONG kGetValueMinimumRequest = 48;
// SetValue's request holds the dialog request just past the KSMETHOD header, the name's byte
// length at 40 and the value's at 44, then the name and the value from 48.
constexpr ULONG kSetValueHeader = 48;
// SetValue wants its input this much longer than the name and the value.
constexpr ULONG kSetValueAllowance = 9;
// NameFromIndex's request: the index just past the KSMETHOD header, the rest zero.
constexpr ULONG kNameFromIndexRequest = 32;
// Event data's reply: result at 0, record id at 4, type GUID at 8, data length at 24, data from
// 28.
constexpr ULONG kEventDataMinimum = 32;
constexpr ULONG kEventDataHeader = 28;
// CompleteEvent's request: the record id at 24, just past the KSMETHOD header.
constexpr ULONG kEventCompleteRequest = 32;
// Debug data's reply: text length at 20, text from 24.
constexpr ULONG kDebugDataMinimum = 28;
constexpr ULONG kDebugDataHeader = 24;
// Far past any page or record the driver holds: a larger size is a fault.
constexpr ULONG kLargestReply = 16 * 1024 * 1024;
// The node id that NodeMethodRequest addresses the PID-list method to.
constexpr ULONG kMuxNode = 5;
// Each entry holds pid at 0, program at 2 and type at 4.
constexpr size_t kMuxEntryBytes = 8;
// The most records one ReceiveEvents call takes before it gives up on the queue.
constexpr size_t kMaxEventsAtOnce = 4096;
// An MMI-open record's fields before its URL.
constexpr size_t kMmiOpenUrlOffset = 26;

// Reads 32 bits in host byte order; an offset whose four bytes run past the end gives 0 rather
// than reading out of range.
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, &bytes[offset], sizeof value);
    return value;
}
// Grows the vector with zeros so the write always fits; SetMuxPidList relies on this to start from
// an empty list.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + sizeof value) bytes.resize(offset + sizeof value);
    std::memcpy(&bytes[offset], &value, sizeof value);
}
// Low byte first, so each unit is stored little-endian whatever the host; no terminator is added,
// so callers append u'\0' when the method needs one.
void AppendUtf16(std::vector<uint8_t>& bytes, const std::u16string& text) {
    for (char16_t unit : text) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
}

// A request without a data buffer learns the reply's size: the platform
// answers it for the method (buffer overflow and the declared minimum), or
// the method itself does (more entries).
bool IsSizeAnswer(NTSTATUS status) {
    return status == STATUS_BUFFER_OVERFLOW || status == STATUS_MORE_ENTRIES;
}

// Never returns, so callers need no code path after it.
[[noreturn]] void Refused(const std::string& what, NTSTATUS status) {
    throw std::runtime_error(what + " failed with " + ExplainedStatus(status));
}

}  // namespace

std::string CommandPrefix() {
    return std::string("PBDA://") + kTunerId + "/GPNVSCMD.do?";
}

std::string AssetPrefix() {
    return std::string("PBDA://") + kTunerId +
           "/microsoft.com/NV/Variable/MCE/Assets/Base64Binary/";
}

// The braced form is 38 characters plus the NUL, which fits the 40-byte buffer; hex digits are
// upper case.
std::string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

std::string GpnvResultMeaning(uint32_t code) {
    if (code == kGpnvNameNotFound)
        return "the name is not in the table, nor a command or an asset address";
    if (code == kGpnvNoNameAtIndex) return "no name to enumerate at that index";
    return "";
}

// A type outside the four known ones falls back to its braced GUID text.
std::string EventKind(const GUID& type) {
    if (IsEqualGUID(type, kMmiOpenType)) return "MMI open";
    if (IsEqualGUID(type, kMmiCloseType)) return "MMI close";
    if (IsEqualGUID(type, kDebugAnnouncementType)) return "debug data";
    if (IsEqualGUID(type, kGpnvUpdateType)) return "GPNV update";
    return GuidText(type);
}

bool IsMmiOpen(const GUID& type) {
    return IsEqualGUID(type, kMmiOpenType);
}

// Layout: dialog at 0, request at 4, dialog type GUID at 8, the URL's length as 16 bits at 24, the
// URL's bytes from 26 with no terminator needed.
MmiOpen ParseMmiOpen(const std::vector<uint8_t>& data) {
    if (data.size() < kMmiOpenUrlOffset)
        throw std::runtime_error("an MMI-open record of " + std::to_string(data.size()) + " bytes");
    MmiOpen open;
    open.dialog = U32At(data, 0);
    open.request = U32At(data, 4);
    std::memcpy(&open.dialog_type, &data[8], sizeof open.dialog_type);
    // Low byte first; e.g. bytes 0x05 0x01 give a length of 261.
    size_t length = data[24] | data[25] << 8;
    // Cannot wrap, since the size was checked to be at least 26 above.
    if (length > data.size() - kMmiOpenUrlOffset)
        throw std::runtime_error("an MMI-open record whose URL runs past its data");
    open.url.assign(reinterpret_cast<const char*>(&data[kMmiOpenUrlOffset]), length);
    return open;
}

// The request is taken by value, so padding and stamping leave the caller's vector alone; the
// header overwrites its first sizeof(KSMETHOD) bytes, so callers leave those zero and put their
// fields after them.
host::ks::IoResult MediaCenter::Call(const GUID& set, ULONG id, std::vector<uint8_t> request,
                                     std::vector<uint8_t>* data) const {
    if (request.size() < sizeof(KSMETHOD)) request.resize(sizeof(KSMETHOD));
    KSMETHOD method{};
    method.Set = set;
    method.Id = id;
    method.Flags = KSMETHOD_TYPE_SEND;
    std::memcpy(request.data(), &method, sizeof method);
    // Without a buffer, or with an empty one, the data pointer is null and its length 0: the size
    // query.
    return filter_.Request(IOCTL_KS_METHOD, request.data(), static_cast<ULONG>(request.size()),
                           data && !data->empty() ? data->data() : nullptr,
                           data ? static_cast<ULONG>(data->size()) : 0);
}

// Up to three calls: one without a buffer, one with the smallest reply, and one more with exactly
// the size asked for if the string did not fit.
GpnvString MediaCenter::StringReply(ULONG method, const std::vector<uint8_t>& request,
                                    const char* what) const {
    // The size of the smallest reply, then the string's size, then the string.
    host::ks::IoResult query = Call(KSMETHODSETID_BdaGPNVService, method, request, nullptr);
    // The bufferless call must answer with a size status; anything else, success included, counts
    // as a refusal.
    if (!IsSizeAnswer(query.status)) Refused(what, query.status);
    // E.g. a query answering 8 bytes still gets a 12-byte buffer.
    std::vector<uint8_t> reply(std::max<ULONG>(query.bytes, kStringReplyMinimum), 0);
    host::ks::IoResult sized = Call(KSMETHODSETID_BdaGPNVService, method, request, &reply);
    // STATUS_BUFFER_OVERFLOW is a warning that NT_SUCCESS counts as failure, so it is let through
    // here; it means the header came back but the string did not fit.
    if (sized.status != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(sized.status))
        Refused(what, sized.status);
    GpnvString answer;
    answer.result = U32At(reply, 0);
    answer.size = U32At(reply, 4);
    if (sized.status == STATUS_BUFFER_OVERFLOW) {
        // The reply needs `bytes`; offer exactly that.
        const ULONG needed = std::max<ULONG>(sized.bytes, kStringReplyMinimum);
        // Sizes under 11 bytes or over 16 MiB are refused before any allocation.
        if (sized.bytes < kStringReplyOverhead || sized.bytes > kLargestReply)
            throw std::runtime_error(std::string(what) + " asked for a reply of " +
                                     std::to_string(sized.bytes) + " bytes");
        reply.assign(needed, 0);
        // The string size on entry is the room offered; e.g. a driver asking for 30 bytes gets a
        // 30-byte buffer that announces 19.
        PutU32(reply, 4, needed - kStringReplyOverhead);
        host::ks::IoResult full = Call(KSMETHODSETID_BdaGPNVService, method, request, &reply);
        // This third call must succeed outright; a second overflow is a refusal.
        if (!NT_SUCCESS(full.status) || full.status == STATUS_BUFFER_OVERFLOW)
            Refused(what, full.status);
        answer.result = U32At(reply, 0);
        answer.size = U32At(reply, 4);
    }
    // The string ends at its NUL, never past the reply.
    std::u16string text;
    // Stops at the first NUL, at `size` bytes past the header, or when fewer than two bytes
    // remain; e.g. a size of 6 reads at most three units.
    for (size_t i = kStringReplyHeader;
         i + 1 < reply.size() && i < kStringReplyHeader + answer.size; i += 2) {
        char16_t unit = static_cast<char16_t>(reply[i] | reply[i + 1] << 8);
        if (unit == 0) break;
        text += unit;
    }
    answer.text = host::Utf16ToUtf8(text);
    return answer;
}

GpnvString MediaCenter::GetValue(const std::string& name) const {
    std::vector<uint8_t> request(kGetValueNameOffset, 0);
    // The name goes in with its NUL terminator.
    AppendUtf16(request, host::Utf8ToUtf16(name) + u'\0');
    if (request.size() < kGetValueMinimumRequest) request.resize(kGetValueMinimumRequest, 0);
    return StringReply(KSMETHOD_BDA_GPNV_GETVALUE, request, "GPNV GetValue");
}

GpnvString MediaCenter::NameFromIndex(uint32_t index) const {
    std::vector<uint8_t> request(kNameFromIndexRequest, 0);
    PutU32(request, sizeof(KSMETHOD), index);
    return StringReply(KSMETHOD_BDA_GPNV_NAMEFROMINDEX, request, "GPNV NameFromIndex");
}

uint32_t MediaCenter::SetValue(const std::string& name, const std::string& value,
                               uint32_t dialog_request) const {
    const std::u16string name16 = host::Utf8ToUtf16(name);
    const std::u16string value16 = host::Utf8ToUtf16(value);
    std::vector<uint8_t> request(kSetValueHeader, 0);
    PutU32(request, sizeof(KSMETHOD), dialog_request);
    // Byte lengths without terminators; the name and the value follow with nothing between them.
    PutU32(request, 40, static_cast<uint32_t>(name16.size() * 2));
    PutU32(request, 44, static_cast<uint32_t>(value16.size() * 2));
    AppendUtf16(request, name16);
    AppendUtf16(request, value16);
    // E.g. name "ab" and value "c" give 48 + 4 + 2 + 9 = 63 bytes.
    request.resize(request.size() + kSetValueAllowance, 0);
    host::ks::IoResult query =
        Call(KSMETHODSETID_BdaGPNVService, KSMETHOD_BDA_GPNV_SETVALUE, request, nullptr);
    if (!IsSizeAnswer(query.status)) Refused("GPNV SetValue", query.status);
    // The result buffer holds at least one 32-bit word, whatever the query answered.
    std::vector<uint8_t> result(std::max<ULONG>(query.bytes, sizeof(uint32_t)), 0);
    host::ks::IoResult set =
        Call(KSMETHODSETID_BdaGPNVService, KSMETHOD_BDA_GPNV_SETVALUE, request, &result);
    // Only STATUS_SUCCESS is accepted here, unlike StringReply's middle call.
    if (set.status != STATUS_SUCCESS) Refused("GPNV SetValue", set.status);
    return U32At(result, 0);
}

void MediaCenter::Subscribe() {
    host::ks::IoResult result;
    // pending_ takes the registration before the status is checked.
    pending_ = filter_.EnableEvent(KSEVENTSETID_BdaEvent, KSEVENT_BDA_EVENT_PENDINGEVENT, &result);
    if (!NT_SUCCESS(result.status)) Refused("enabling the pending event", result.status);
}

void MediaCenter::Unsubscribe() {
    // Does nothing when not enabled, so a second call or a call without Subscribe is harmless.
    if (!pending_.IsEnabled()) return;
    host::ks::IoResult result = pending_.Disable();
    if (!NT_SUCCESS(result.status)) Refused("disabling the pending event", result.status);
}

bool MediaCenter::TakeSignal() {
    const bool signalled = pending_.Signalled();
    // Reading then resetting reports each firing once.
    pending_.ResetSignal();
    return signalled;
}

// The request is empty, so Call sends just the KSMETHOD header; the status is left to the caller
// because each caller treats a different status as "nothing waiting".
std::vector<uint8_t> MediaCenter::CallSized(const GUID& set, ULONG id, ULONG minimum,
                                            const char* what, NTSTATUS* status) const {
    std::vector<uint8_t> reply(minimum, 0);
    host::ks::IoResult got = Call(set, id, {}, &reply);
    if (got.status == STATUS_BUFFER_OVERFLOW) {
        // The record does not fit: offer what the driver asked for.
        if (got.bytes <= minimum || got.bytes > kLargestReply)
            throw std::runtime_error(std::string(what) + " asked for a reply of " +
                                     std::to_string(got.bytes) + " bytes");
        reply.assign(got.bytes, 0);
        got = Call(set, id, {}, &reply);
    }
    *status = got.status;
    return reply;
}

std::optional<PendingRecord> MediaCenter::FetchEvent() const {
    NTSTATUS status;
    const std::vector<uint8_t> reply = CallSized(KSMETHODSETID_BdaEventing, KSMETHOD_BDA_EVENT_DATA,
                                                 kEventDataMinimum, "event data", &status);
    // The transport call must succeed; "nothing waiting" comes in the reply's result word, not in
    // the status.
    if (status != STATUS_SUCCESS) Refused("event data", status);
    const uint32_t result = U32At(reply, 0);
    if (result == kNothingUndelivered) return std::nullopt;
    if (result != 0)
        throw std::runtime_error("event data answered result " + ExplainedStatus(result));
    PendingRecord record;
    record.id = U32At(reply, 4);
    // The reply is at least 32 bytes, as CallSized never returns fewer than the minimum, so the
    // GUID's bytes are in range.
    std::memcpy(&record.type, &reply[8], sizeof record.type);
    // A record without data leaves the length the caller put there: zero.
    const uint32_t length = U32At(reply, 24);
    // The reply is at least 28 bytes, so the subtraction cannot wrap.
    if (length > reply.size() - kEventDataHeader)
        throw std::runtime_error("event data reported " + std::to_string(length) +
                                 " data bytes in a reply of " + std::to_string(reply.size()));
    record.data.assign(reply.begin() + kEventDataHeader, reply.begin() + kEventDataHeader + length);
    return record;
}

void MediaCenter::CompleteEvent(uint32_t id) const {
    std::vector<uint8_t> request(kEventCompleteRequest, 0);
    PutU32(request, 24, id);
    // Only the call's status is judged; the result buffer's contents are not read.
    std::vector<uint8_t> result(sizeof(uint32_t), 0xFF);
    host::ks::IoResult done =
        Call(KSMETHODSETID_BdaEventing, KSMETHOD_BDA_EVENT_COMPLETE, request, &result);
    if (done.status != STATUS_SUCCESS) Refused("event complete", done.status);
}

std::optional<std::vector<uint8_t>> MediaCenter::FetchDebugData() const {
    NTSTATUS status;
    const std::vector<uint8_t> reply = CallSized(KSMETHODSETID_BdaDebug, KSMETHOD_BDA_DEBUG_DATA,
                                                 kDebugDataMinimum, "debug data", &status);
    // Unlike event data, "nothing queued" here is a status.
    if (status == STATUS_NO_MORE_ENTRIES) return std::nullopt;
    if (status != STATUS_SUCCESS) Refused("debug data", status);
    const uint32_t length = U32At(reply, 20);
    // The reply is at least 28 bytes, so the subtraction cannot wrap.
    if (length > reply.size() - kDebugDataHeader)
        throw std::runtime_error("debug data reported " + std::to_string(length) +
                                 " bytes in a reply of " + std::to_string(reply.size()));
    return std::vector<uint8_t>(reply.begin() + kDebugDataHeader,
                                reply.begin() + kDebugDataHeader + length);
}

std::vector<DeliveredEvent> MediaCenter::ReceiveEvents() const {
    std::vector<DeliveredEvent> delivered;
    while (std::optional<PendingRecord> record = FetchEvent()) {
        DeliveredEvent event;
        event.record = std::move(*record);
        if (IsEqualGUID(event.record.type, kDebugAnnouncementType)) {
            // A debug announcement with nothing queued leaves debug_text empty.
            if (std::optional<std::vector<uint8_t>> text = FetchDebugData())
                event.debug_text = std::string(text->begin(), text->end());
        }
        // Each record is completed before the next is fetched.
        CompleteEvent(event.record.id);
        delivered.push_back(std::move(event));
        // Each record is fetched once: a queue that never empties is the driver's fault.
        if (delivered.size() > kMaxEventsAtOnce)
            throw std::runtime_error("event data kept handing out records");
    }
    return delivered;
}

// The list is a byte count, then 8 bytes per entry; it is sent on the pin, wrapped by
// NodeMethodRequest for the MUX node.
void MediaCenter::SetMuxPidList(const host::ks::PinHandle& pin,
                                const std::vector<MuxEntry>& entries) const {
    std::vector<uint8_t> list;
    // E.g. three entries give a count of 24 and a 28-byte list.
    PutU32(list, 0, static_cast<uint32_t>(entries.size() * kMuxEntryBytes));
    for (const MuxEntry& entry : entries) {
        const size_t at = list.size();
        list.resize(at + kMuxEntryBytes);
        std::memcpy(&list[at], &entry.pid, sizeof entry.pid);
        std::memcpy(&list[at + 2], &entry.program, sizeof entry.program);
        std::memcpy(&list[at + 4], &entry.type, sizeof entry.type);
    }
    const std::vector<uint8_t> request = host::ks::NodeMethodRequest(
        kMuxNode, KSMETHODSETID_BdaMux, KSMETHOD_BDA_MUX_SETPIDLIST, list);
    // Only the call's status is judged; the result buffer's contents are not read.
    std::vector<uint8_t> result(sizeof(uint32_t), 0xFF);
    host::ks::IoResult set =
        pin.Request(IOCTL_KS_METHOD, request.data(), static_cast<ULONG>(request.size()),
                    result.data(), static_cast<ULONG>(result.size()));
    if (set.status != STATUS_SUCCESS) Refused("the MUX PID list", set.status);
}

}  // namespace dmbt
