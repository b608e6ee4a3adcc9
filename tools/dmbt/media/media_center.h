// The media center's side of the tuner filter: the GPNV methods, the pending
// event and the eventing and debug methods, sent through the client graph
// API as the media center sends them. Replies whose size is not known in
// advance are asked for the platform's way: first without a data buffer,
// then with the fixed reply to learn the size, then with room for it.
//
// A call the driver refuses throws std::runtime_error naming the method and
// the status, e.g. "GPNV GetValue failed with 0xC0000001 (STATUS_UNSUCCESSFUL)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/graph/graph.h"

namespace dmbt {

// The filter's Tuner Id, the root of its page-service addresses.
constexpr char kTunerId[] = "98CE9729-3A3C-41bd-AAE9-22AC9C237298";
// "PBDA://<Tuner Id>/GPNVSCMD.do?": a page's command address starts so.
std::string CommandPrefix();
// Where a page's image assets are read.
std::string AssetPrefix();
constexpr char kSetupMethod[] = "PBDA:/NV/Method/System Setup";
constexpr char kDiagnosticsMethod[] = "PBDA:/NV/Method/System Diagnostics";

// The reply codes a GPNV string reply carries.
constexpr uint32_t kGpnvNameNotFound = 0xC004000A;
constexpr uint32_t kGpnvNoNameAtIndex = 0xC0040004;
// SetValue's result when the name is a dialog's method.
constexpr uint32_t kDialogRequested = 2;
// What event data answers when nothing waits to be fetched.
constexpr uint32_t kNothingUndelivered = 0xC0041001;

// "{85DAC915-E593-410D-8471-D6812105F28E}".
std::string GuidText(const GUID& guid);
// What a result code means to the media center: "the name is not in the
// table, nor a command or an asset address"; "" for one it does not know.
std::string GpnvResultMeaning(uint32_t code);

struct GpnvString {
    uint32_t result = 0;  // 0, or a code above
    uint32_t size = 0;    // bytes of the string with its NUL, as the reply says
    std::string text;     // UTF-8
};

// One record of the pending-event queue as event data hands it out.
struct PendingRecord {
    uint32_t id = 0;
    GUID type{};
    std::vector<uint8_t> data;
};

// "MMI open", "MMI close", "debug data", "GPNV update", or the type's GUID.
std::string EventKind(const GUID& type);
bool IsMmiOpen(const GUID& type);

// The data of an MMI-open record.
struct MmiOpen {
    uint32_t dialog = 0;
    uint32_t request = 0;
    GUID dialog_type{};
    std::string url;
};
// Throws std::runtime_error for data that is not an MMI-open record's.
MmiOpen ParseMmiOpen(const std::vector<uint8_t>& data);

// A record as the media center takes it: fetched, its debug text fetched
// when it announces one, and completed.
struct DeliveredEvent {
    PendingRecord record;
    std::optional<std::string> debug_text;
};

// One entry of a MUX PID list.
struct MuxEntry {
    uint16_t pid = 0;
    uint16_t program = 0;
    int32_t type = 0;  // -1 other, 0 elementary stream, 1 sections
};

class MediaCenter {
  public:
    explicit MediaCenter(const host::ks::FilterHandle& filter) : filter_(filter) {}

    GpnvString GetValue(const std::string& name) const;
    GpnvString NameFromIndex(uint32_t index) const;
    // The method result: 2 when the name opened a dialog, else 0.
    uint32_t SetValue(const std::string& name, const std::string& value,
                      uint32_t dialog_request = 0) const;

    // KSEVENT_BDA_EVENT_PENDINGEVENT, and its end.
    void Subscribe();
    void Unsubscribe();
    // The pending event fired since the last call.
    bool TakeSignal();
    // The next undelivered record, or nullopt when none waits.
    std::optional<PendingRecord> FetchEvent() const;
    void CompleteEvent(uint32_t id) const;
    // The queued debug text, or nullopt when none is queued.
    std::optional<std::vector<uint8_t>> FetchDebugData() const;
    // Every record waiting, each fetched, its debug text taken, completed.
    std::vector<DeliveredEvent> ReceiveEvents() const;

    // KSMETHOD_BDA_MUX_SETPIDLIST on the MUX node, through the pin that
    // controls it (the transport output pin).
    void SetMuxPidList(const host::ks::PinHandle& pin, const std::vector<MuxEntry>& entries) const;

  private:
    host::ks::IoResult Call(const GUID& set, ULONG id, std::vector<uint8_t> request,
                            std::vector<uint8_t>* data) const;
    // A reply of `minimum` bytes, or of the size the driver asks for when
    // that does not hold it; `status` is the last call's.
    std::vector<uint8_t> CallSized(const GUID& set, ULONG id, ULONG minimum, const char* what,
                                   NTSTATUS* status) const;
    GpnvString StringReply(ULONG method, const std::vector<uint8_t>& request,
                           const char* what) const;

    const host::ks::FilterHandle& filter_;
    host::ks::EventRegistration pending_;
};

}  // namespace dmbt
