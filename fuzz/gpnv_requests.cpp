/*
 * Builds the GPNV method requests of the BDA GPNV service set and sends each on IOCTL_KS_METHOD
 * through Send, pairing a request tail that carries the chosen fields with a reply buffer whose
 * size and head the caller sets. FuzzGpnvRequest reads one kind in 0..4 and then that kind's
 * fields in a fixed order, and the seeds in make_seeds.cpp write the same reads in the same order.
 * The name lists are function-local statics, built on first call and shared by every later call.
 * SubscribePending enables the pending event on a filter and hands the registration to the caller.
 */
#include "fuzz/gpnv_requests.h"

#include <algorithm>

namespace fuzz {

const std::u16string kResourcePrefix =
    u"PBDA://98CE9729-3A3C-41bd-AAE9-22AC9C237298/microsoft.com/Resource/";
const std::u16string kCommandPrefix = u"PBDA://98CE9729-3A3C-41bd-AAE9-22AC9C237298/GPNVSCMD.do?";
const std::u16string kAssetPrefix =
    u"PBDA://98CE9729-3A3C-41bd-AAE9-22AC9C237298/microsoft.com/NV/Variable/MCE/Assets/"
    u"Base64Binary/";

// The two entries equal entries 5 and 6 of KnownGpnvNames, the names the dialog seeds pass to
// SetValue.
const std::vector<std::u16string>& DialogMethods() {
    static const std::vector<std::u16string> methods = {u"PBDA:/NV/Method/System Setup",
                                                        u"PBDA:/NV/Method/System Diagnostics"};
    return methods;
}

// The seeds name these entries by position (kGpnvNames = 17, 0 for the model name, 7 to 16 for
// pages, commands and the asset), so adding or reordering an entry changes what every saved seed
// asks for.
const std::vector<std::u16string>& KnownGpnvNames() {
    static const std::vector<std::u16string> names = [] {
        std::vector<std::u16string> out = {
            u"PBDA:/NV/Variable/Model Name",
            u"PBDA:/NV/Variable/Postal Code",
            u"PBDA:/NV/Variable/Tuner Id",
            u"PBDA:/NV/Variable/RESERVED_DYNAMIC",
            u"PBDA:/NV/Variable/MCE/Source Types",
            u"PBDA:/NV/Method/System Setup",
            u"PBDA:/NV/Method/System Diagnostics",
            kResourcePrefix + u"Setup.mcml",
            kResourcePrefix + u"Diagnostics.mcml",
            kResourcePrefix + u"DiagnosticsReady.mcml",
            kResourcePrefix + u"DiagnosticsPage.mcml",
            kResourcePrefix + u"testpage.html",
            kCommandPrefix + u"cmd=LFILE;filename=Antenna.mcml",
            kCommandPrefix + u"cmd=SCAN;filename=Scan.mcml",
            kCommandPrefix + u"cmd=lfile;filename=Setup.mcml",
            kCommandPrefix + u"cmd=SCAN;filename=..\\Pages\\DiagnosticsPage.mcml",
            kAssetPrefix + u"Logo.png",
        };
        return out;
    }();
    return names;
}

namespace {

// The reply buffer of a string answer: result code, capacity, string.
std::vector<uint8_t> StringReplyBuffer(uint32_t capacity, uint32_t length) {
    // The whole buffer starts as 0xEE, and each head word is written only where it fits: with
    // capacity 0 and length 12, bytes 0 to 3 hold 0x12345678, bytes 4 to 7 hold 0 and bytes 8 to
    // 11 keep 0xEE; with length 2 neither word is written.
    std::vector<uint8_t> data(length, 0xEE);
    if (length >= 4) PutU32(data, 0, 0x12345678);
    if (length >= 8) PutU32(data, 4, capacity);
    return data;
}

}  // namespace

Reply GpnvGetValue(const host::ks::FilterHandle& filter, const std::u16string& name,
                   bool terminated, uint32_t capacity, uint32_t length) {
    // The name follows 16 zero bytes of tail; the header places it at byte 40 of the whole
    // request.
    std::vector<uint8_t> tail(16, 0);
    AppendUtf16(tail, name);
    // When `terminated` is false the request ends on the name's last character with no NUL after
    // it; FuzzGpnvRequest asks for that when its choice in 0..7 is 0.
    if (terminated) tail.insert(tail.end(), {0, 0});
    return Send(filter, IOCTL_KS_METHOD,
                MethodRequest(KSMETHODSETID_BdaGPNVService, KSMETHOD_BDA_GPNV_GETVALUE,
                              KSMETHOD_TYPE_SEND, tail, 48),
                StringReplyBuffer(capacity, length));
}

Reply GpnvSetValue(const host::ks::FilterHandle& filter, const std::u16string& name,
                   const std::u16string& value, uint32_t name_bytes, uint32_t value_bytes,
                   uint32_t dialog_request, uint32_t slack) {
    // The 24-byte head holds dialog_request at 0, zeros at 4 to 15, and the declared name and
    // value byte counts at 16 and 20; name and value then follow back to back without NULs. For
    // the postal-code name (29 characters, 58 bytes), value "10115" (10 bytes) and slack 9, the
    // tail is 24 + 58 + 10 + 9 = 101 bytes.
    std::vector<uint8_t> tail(24, 0);
    PutU32(tail, 0, dialog_request);
    PutU32(tail, 16, name_bytes);
    PutU32(tail, 20, value_bytes);
    AppendUtf16(tail, name);
    AppendUtf16(tail, value);
    tail.resize(tail.size() + slack, 0);
    return Send(filter, IOCTL_KS_METHOD,
                MethodRequest(KSMETHODSETID_BdaGPNVService, KSMETHOD_BDA_GPNV_SETVALUE,
                              KSMETHOD_TYPE_SEND, tail),
                std::vector<uint8_t>(4, 0xEE));
}

Reply GpnvNameFromIndex(const host::ks::FilterHandle& filter, uint32_t index, uint32_t capacity,
                        uint32_t length) {
    std::vector<uint8_t> tail;
    PutU32(tail, 0, index);
    return Send(filter, IOCTL_KS_METHOD,
                MethodRequest(KSMETHODSETID_BdaGPNVService, KSMETHOD_BDA_GPNV_NAMEFROMINDEX,
                              KSMETHOD_TYPE_SEND, tail, 32),
                StringReplyBuffer(capacity, length));
}

// No tail at all: only the reply buffer's capacity and length vary for this method.
Reply GpnvUpdateName(const host::ks::FilterHandle& filter, uint32_t capacity, uint32_t length) {
    return Send(filter, IOCTL_KS_METHOD,
                MethodRequest(KSMETHODSETID_BdaGPNVService, KSMETHOD_BDA_GPNV_GETVALUEUPDATENAME,
                              KSMETHOD_TYPE_SEND, {}),
                StringReplyBuffer(capacity, length));
}

void FuzzGpnvRequest(FuzzedDataProvider& input, const host::ks::FilterHandle& filter,
                     const std::vector<std::u16string>& names) {
    // Capacities and lengths around what the replies hold: the fixed 8-byte
    // head, a short name, the largest page.
    auto capacity = [&] { return ConsumeLength(input, {0, 2, 8, 64, 0x10000}, 0xFFFFFFFF); };
    auto length = [&] { return ConsumeLength(input, {0, 8, 11, 12, 64, 4096}, 0x20000); };
    switch (input.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {
            std::u16string name = ConsumeName(input, names);
            bool terminated = input.ConsumeIntegralInRange<int>(0, 7) != 0;
            // The capacity is read into a local before length() runs because the order in which
            // function arguments are evaluated is unspecified; this fixes the input order to
            // capacity then length, the order the seeds write.
            uint32_t cap = capacity();
            GpnvGetValue(filter, name, terminated, cap, length());
            break;
        }
        case 1: {
            std::u16string name = ConsumeName(input, names);
            // The value comes from a three-entry list, which is why the seeds encode it with
            // KnownName(w, value, 3).
            std::u16string value = ConsumeName(input, {u"", u"10115", u"0"});
            // The declared byte counts start at the real UTF-16 sizes; each is replaced from the
            // input only when its bool is true, and the seeds write false for both to keep them
            // equal.
            uint32_t name_bytes = static_cast<uint32_t>(name.size() * 2);
            uint32_t value_bytes = static_cast<uint32_t>(value.size() * 2);
            if (input.ConsumeBool()) name_bytes = ConsumeLength(input, {name_bytes}, 0xFFFFFFFF);
            if (input.ConsumeBool()) value_bytes = ConsumeLength(input, {value_bytes}, 0xFFFFFFFF);
            uint32_t dialog = input.ConsumeIntegral<uint32_t>();
            GpnvSetValue(filter, name, value, name_bytes, value_bytes, dialog,
                         input.ConsumeIntegralInRange<uint32_t>(0, 16));
            break;
        }
        case 2: {
            uint32_t index = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint32_t>(0, 40)
                                                 : input.ConsumeIntegral<uint32_t>();
            uint32_t cap = capacity();
            GpnvNameFromIndex(filter, index, cap, length());
            break;
        }
        case 3: {
            uint32_t cap = capacity();
            GpnvUpdateName(filter, cap, length());
            break;
        }
        default: {
            // Any method id of the set, with a request and buffer of any size.
            ULONG id = input.ConsumeIntegralInRange<ULONG>(0, 5);
            size_t request_bytes = input.ConsumeIntegralInRange<size_t>(0, 96);
            std::vector<uint8_t> tail = ConsumeBuffer(input, request_bytes);
            // The reply size is cut below 0x2000: a length of 0x1000B, for instance, leaves 11
            // bytes.
            std::vector<uint8_t> data = ConsumeBuffer(input, length() % 0x2000);
            Send(filter, IOCTL_KS_METHOD,
                 MethodRequest(KSMETHODSETID_BdaGPNVService, id, KSMETHOD_TYPE_SEND, tail), data);
            break;
        }
    }
}

// The IoResult lives only in this call; the fuzzer keeps just the registration, disabling or
// replacing it between requests.
host::ks::EventRegistration SubscribePending(const host::ks::FilterHandle& filter) {
    host::ks::IoResult result;
    return filter.EnableEvent(KSEVENTSETID_BdaEvent, KSEVENT_BDA_EVENT_PENDINGEVENT, &result);
}

}  // namespace fuzz
