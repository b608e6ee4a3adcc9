// The eventing and debug methods of one filter: dialogs raise MMI events, the
// MUX node raises debug text and close events, and the client fetches event
// data and debug data into buffers of any size, completes events by ids it
// saw or made up, sets debug levels, and enables and disables the pending
// event in any order, also around the filter's and the pin's close.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_session.h"
#include "fuzz/gpnv_requests.h"

namespace {

// The loop also ends early once the input runs out.
constexpr int kMaxOperations = 24;
// The node id MuxList addresses its PID list method to.
constexpr ULONG kMuxNode = 5;

// Holds the filter, a transport pin opened on demand, the pending-event registration and the last
// event id seen, all consumed from one input.
struct Client {
    fuzz::Session& session;
    FuzzedDataProvider& input;
    host::ks::FilterHandle filter;
    host::ks::PinHandle transport;
    host::ks::EventRegistration pending;
    // The event id read from byte 4 of the last successful event data reply, or 0 until one
    // arrives; EventComplete reuses it.
    uint32_t last_id = 0;

    // Favours 0, 4, 31, 32, 33, 64 and 256 bytes, shifted by ConsumeLength to one below, at or one
    // above; otherwise any length up to 16384 bytes.
    uint32_t Length() { return fuzz::ConsumeLength(input, {0, 4, 31, 32, 33, 64, 256}, 0x4000); }

    void EventData() {
        // Pads the request to up to 40 bytes; a smaller value leaves it at header plus tail.
        size_t request_bytes = input.ConsumeIntegralInRange<size_t>(0, 40);
        uint32_t length = Length();
        fuzz::Reply reply = fuzz::Send(
            filter, IOCTL_KS_METHOD,
            fuzz::MethodRequest(KSMETHODSETID_BdaEventing, KSMETHOD_BDA_EVENT_DATA,
                                KSMETHOD_TYPE_SEND, {}, request_bytes),
            std::vector<uint8_t>(length, 0xEE));
        // reply.data keeps the whole buffer length sent, so this tests that length and the status,
        // not the bytes the driver wrote.
        if (reply.io.status == STATUS_SUCCESS && reply.data.size() >= 8)
            last_id = fuzz::U32At(reply.data, 4);
    }
    void EventComplete() {
        std::vector<uint8_t> tail;
        uint32_t id = last_id;
        // 0 sends id 0, 1 sends a random id, and 2 and 3 resend the last id seen.
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                id = 0;
                break;
            case 1:
                id = input.ConsumeIntegral<uint32_t>();
                break;
            default:
                break;
        }
        // The tail holds the id at byte 0 and another random 32-bit value at byte 4.
        fuzz::PutU32(tail, 0, id);
        fuzz::PutU32(tail, 4, input.ConsumeIntegral<uint32_t>());
        fuzz::Send(filter, IOCTL_KS_METHOD,
                   fuzz::MethodRequest(KSMETHODSETID_BdaEventing, KSMETHOD_BDA_EVENT_COMPLETE,
                                       KSMETHOD_TYPE_SEND, tail),
                   std::vector<uint8_t>(fuzz::ConsumeLength(input, {0, 4}, 64), 0xEE));
    }
    void DebugData() {
        fuzz::Send(filter, IOCTL_KS_METHOD,
                   fuzz::MethodRequest(KSMETHODSETID_BdaDebug, KSMETHOD_BDA_DEBUG_DATA,
                                       KSMETHOD_TYPE_SEND, {}),
                   std::vector<uint8_t>(Length(), 0xEE));
    }
    void DebugLevel() {
        // A 16-byte tail whose first byte is the level; the rest stays zero.
        std::vector<uint8_t> tail(16, 0);
        tail[0] = input.ConsumeIntegral<uint8_t>();
        size_t request_bytes = input.ConsumeIntegralInRange<size_t>(0, 48);
        uint32_t length = fuzz::ConsumeLength(input, {0, 4}, 64);
        fuzz::Send(filter, IOCTL_KS_METHOD,
                   fuzz::MethodRequest(KSMETHODSETID_BdaDebug, KSMETHOD_BDA_DEBUG_LEVEL,
                                       KSMETHOD_TYPE_SEND, tail, request_bytes),
                   std::vector<uint8_t>(length, 0xEE));
    }
    void OpenDialog() {
        const std::vector<std::u16string>& methods = fuzz::DialogMethods();
        // Chooses the first or second dialog method.
        const std::u16string& method = methods[input.ConsumeIntegralInRange<size_t>(0, 1)];
        // Passes the method name's byte count, two per UTF-16 code unit.
        fuzz::GpnvSetValue(filter, method, u"", static_cast<uint32_t>(method.size() * 2), 0,
                           input.ConsumeIntegral<uint32_t>(), 9);
    }
    // A PID list on the MUX node: debug text for the media center, and a
    // close event for each open dialog an entry ends.
    void MuxList() {
        // Opened on first use, and again after the loop's default case closes it.
        if (!transport.IsOpen()) transport = session.TransportPin(filter);
        uint32_t entries = input.ConsumeIntegralInRange<uint32_t>(0, 8);
        std::vector<uint8_t> tail;
        // Normally matches the entries sent (3 entries give 24, filling bytes 4 to 27); one time
        // in four it is a random value that need not match.
        uint32_t size_field = entries * 8;
        if (input.ConsumeIntegralInRange<int>(0, 3) == 0) size_field = input.ConsumeIntegral<uint32_t>();
        fuzz::PutU32(tail, 0, size_field);
        for (uint32_t i = 0; i < entries; ++i) {
            fuzz::PutU32(tail, 4 + 8 * i, input.ConsumeIntegral<uint32_t>());
            // Each entry has a random 32-bit value at 4 + 8i, followed by a value from 0 to 4.
            fuzz::PutU32(tail, 8 + 8 * i, input.ConsumeIntegralInRange<uint32_t>(0, 4));
        }
        // Sent on the pin, not the filter, as a node method padded to 40 bytes.
        fuzz::Send(transport, IOCTL_KS_METHOD,
                   fuzz::NodeMethodRequest(kMuxNode, KSMETHODSETID_BdaMux,
                                           KSMETHOD_BDA_MUX_SETPIDLIST,
                                           KSMETHOD_TYPE_SEND | KSMETHOD_TYPE_TOPOLOGY, tail, 40),
                   std::vector<uint8_t>(fuzz::ConsumeLength(input, {0, 4}, 64), 0xEE));
    }
    void AnyMethod() {
        const GUID& set = input.ConsumeBool() ? KSMETHODSETID_BdaEventing : KSMETHODSETID_BdaDebug;
        std::vector<uint8_t> tail =
            fuzz::ConsumeBuffer(input, input.ConsumeIntegralInRange<size_t>(0, 40));
        ULONG id = input.ConsumeIntegralInRange<ULONG>(0, 3);
        // Half the time an arbitrary flags word, which may select no valid method type.
        ULONG flags = input.ConsumeBool() ? KSMETHOD_TYPE_SEND : input.ConsumeIntegral<ULONG>();
        // A Length()-sized buffer, partly from the input and zero-filled after that.
        std::vector<uint8_t> data = fuzz::ConsumeBuffer(input, Length());
        fuzz::Send(filter, IOCTL_KS_METHOD, fuzz::MethodRequest(set, id, flags, tail),
                   std::move(data));
    }
    // Each call flips between subscribed and unsubscribed, so repeated toggles alternate.
    void TogglePending() {
        if (pending.IsEnabled()) {
            pending.Disable();
        } else {
            pending = fuzz::SubscribePending(filter);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    fuzz::Session& session = fuzz::Session::Get();
    session.Begin();
    {
        // The transport pin and the registration start empty, and last_id starts at 0.
        Client client{session, input, session.OpenFilter(), {}, {}, 0};
        // Mostly subscribed from the start, as the media center is.
        if (input.ConsumeIntegralInRange<int>(0, 3) != 0)
            client.pending = fuzz::SubscribePending(client.filter);
        for (int i = 0; i < kMaxOperations && input.remaining_bytes() > 0; ++i) {
            switch (input.ConsumeIntegralInRange<int>(0, 9)) {
                case 0: client.TogglePending(); break;
                case 1: client.OpenDialog(); break;
                case 2: client.EventData(); break;
                case 3: client.EventComplete(); break;
                case 4: client.DebugData(); break;
                case 5: client.DebugLevel(); break;
                case 6: client.MuxList(); break;
                case 7: client.AnyMethod(); break;
                // Moves the simulated clock 1 to 2000 ms so timers and queued events can fire
                // between requests.
                case 8: session.Advance(input.ConsumeIntegralInRange<uint64_t>(1, 2000)); break;
                default:
                    // Closes the pin in the middle of a run; the next MuxList opens a new one.
                    if (client.transport.IsOpen()) client.transport.Close();
                    break;
            }
        }
        // Whatever is still queued goes with the filter, in any closing order.
        switch (input.ConsumeIntegralInRange<int>(0, 3)) {
            case 0:
                client.pending = host::ks::EventRegistration{};
                client.transport.Close();
                client.filter.Close();
                break;
            case 1:
                client.filter.Close();
                client.pending = host::ks::EventRegistration{};
                break;
            case 2:
                client.transport.Close();
                client.filter.Close();
                break;
            default:
                client.filter.Close();
                break;
        }
    }
    // Runs after the client's scope has ended, so every handle is released before the checks.
    session.End();
    return 0;
}
