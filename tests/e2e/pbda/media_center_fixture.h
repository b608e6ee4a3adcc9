// The media center's side of a filter: the GPNV methods, the eventing and
// debug methods and the pending event, sent through the graph as the media
// center sends them, on a ROM unit whose machine has the page service
// installed (registry values and page files from media/). Every call hands
// the driver a buffer with guard bytes behind it and checks that none of
// them changed: a reply never reaches past the buffer the caller gave.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "driver/pbda/tuner_filter.h"
#include "host/graph/pbda_event_types.h"
#include "host/install/page_service.h"
#include "host/io/file_system.h"
#include "host/registry/registry.h"
#include "tests/e2e/stream/stream_fixture.h"
#include "tests/support/temp_drive.h"

namespace e2e {

constexpr char kInstanceKey[] =
    "\\Registry\\Machine\\System\\CurrentControlSet\\PQXRTuner\\ROOT_MEDIA_0000";
const std::u16string kTunerId = u"98CE9729-3A3C-41bd-AAE9-22AC9C237298";
const std::u16string kResourcePrefix = u"PBDA://" + kTunerId + u"/microsoft.com/Resource/";
const std::u16string kCommandPrefix = u"PBDA://" + kTunerId + u"/GPNVSCMD.do?";
const std::u16string kAssetPrefix =
    u"PBDA://" + kTunerId + u"/microsoft.com/NV/Variable/MCE/Assets/Base64Binary/";
const std::u16string kSetupMethod = u"PBDA:/NV/Method/System Setup";
const std::u16string kDiagnosticsMethod = u"PBDA:/NV/Method/System Diagnostics";

// Record types and result codes the client sees.
using host::ks::kDebugAnnouncementType;
using host::ks::kMmiCloseType;
using host::ks::kMmiDialogTypeGuid;
using host::ks::kMmiOpenType;
constexpr uint32_t kNameNotFound = 0xC004000A;
constexpr uint32_t kNoNameAtIndex = 0xC0040004;
constexpr uint32_t kNothingUndelivered = 0xC0041001;

inline uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}
inline GUID GuidAt(const std::vector<uint8_t>& bytes, size_t offset) {
    GUID value{};
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}
inline void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    std::memcpy(bytes.data() + offset, &value, sizeof(value));
}
inline std::u16string Utf16At(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), bytes.data() + offset, text.size() * 2);
    return text;
}
inline std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// A method's outcome and the data buffer as the caller got it back.
struct MethodReply {
    host::ks::IoResult io;
    std::vector<uint8_t> data;
};

// A GPNV string reply: result code, string size and the string (without its
// NUL) as far as the size goes.
struct GPNVReply {
    host::ks::IoResult io;
    uint32_t result = 0;
    uint32_t size = 0;
    std::u16string text;
};

class MediaCenterFixture : public StreamFixture {
  protected:
    static constexpr uint8_t kGuardByte = 0xCC;
    static constexpr size_t kGuardBytes = 64;

    explicit MediaCenterFixture(host::HostOptions options = {})
        : StreamFixture(std::move(options)) {
        host().files().SetRoot(drive_.root());
    }

    // The page service as installed from media/, then a ROM unit and a filter.
    host::ks::FilterHandle InstallAndOpen() {
        host::InstallPageService(host());
        PlugRomUnit();
        return OpenFilter();
    }
    host::ks::EventRegistration Subscribe(const host::ks::FilterHandle& filter) {
        host::ks::IoResult result;
        host::ks::EventRegistration registration =
            filter.EnableEvent(KSEVENTSETID_BdaEvent, KSEVENT_BDA_EVENT_PENDINGEVENT, &result);
        EXPECT_EQ(result.status, STATUS_SUCCESS) << "pending event";
        return registration;
    }
    static TunerFilter* Context(const host::ks::FilterHandle& filter) {
        return GetTunerFilter(filter.ks_filter());
    }

    // Any method of a filter-level set: `request` starts with room for the
    // KSMETHOD header, which is filled in here. `data` is what the caller
    // puts in its buffer; `length` how much of it it declares.
    MethodReply Call(const host::ks::FilterHandle& filter, const GUID& set, ULONG id,
                     std::vector<uint8_t> request, std::vector<uint8_t> data, ULONG length) {
        if (request.size() < sizeof(KSMETHOD)) request.resize(sizeof(KSMETHOD));
        KSMETHOD method{};
        method.Set = set;
        method.Id = id;
        method.Flags = KSMETHOD_TYPE_SEND;
        std::memcpy(request.data(), &method, sizeof(method));
        data.resize(length, 0);
        data.resize(length + kGuardBytes, kGuardByte);
        MethodReply reply;
        reply.io =
            filter.Request(IOCTL_KS_METHOD, request.data(), static_cast<ULONG>(request.size()),
                           length ? data.data() : nullptr, length);
        for (size_t i = length; i < data.size(); ++i)
            if (data[i] != kGuardByte) {
                ADD_FAILURE() << "the reply reached byte " << i << " past its " << length
                              << "-byte buffer";
                break;
            }
        data.resize(length);
        reply.data = std::move(data);
        return reply;
    }

    // ---- GPNV
    // A buffer that holds the capacity offered, and at least the fixed reply.
    static ULONG DefaultLength(uint32_t capacity) { return std::max<ULONG>(capacity + 11, 12); }
    static std::vector<uint8_t> StringReplyBuffer(uint32_t capacity, ULONG length) {
        std::vector<uint8_t> data(std::max<size_t>(length, 8), 0xEE);
        PutU32(data, 0, 0x12345678);
        PutU32(data, 4, capacity);
        return data;
    }
    static GPNVReply ReadStringReply(MethodReply reply) {
        GPNVReply out;
        out.io = reply.io;
        if (reply.data.size() >= 8) {
            out.result = U32At(reply.data, 0);
            out.size = U32At(reply.data, 4);
        }
        if (reply.io.status == STATUS_SUCCESS && out.size >= 2 &&
            reply.data.size() >= 8 + out.size) {
            out.text = Utf16At(reply.data, 8, out.size);
            EXPECT_EQ(out.text.back(), u'\0') << "a string ends in its NUL";
            out.text.pop_back();
        }
        return out;
    }
    // The name as a GetValue request carries it: from byte 40, with its NUL
    // unless `terminated` is false.
    GPNVReply GetValue(const host::ks::FilterHandle& filter, const std::u16string& name,
                       uint32_t capacity = 0x10000, ULONG length = 0, bool terminated = true) {
        std::vector<uint8_t> request(40, 0);
        for (char16_t c : name) {
            request.push_back(static_cast<uint8_t>(c & 0xFF));
            request.push_back(static_cast<uint8_t>(c >> 8));
        }
        if (terminated) request.insert(request.end(), {0, 0});
        if (request.size() < 48) request.resize(48, 0x41);
        if (length == 0) length = DefaultLength(capacity);
        return ReadStringReply(Call(filter, KSMETHODSETID_BdaGPNVService,
                                    KSMETHOD_BDA_GPNV_GETVALUE, request,
                                    StringReplyBuffer(capacity, length), length));
    }
    // SetValue with the name and value lengths the request declares, and
    // room for them with the allowance the driver asks for.
    MethodReply SetValue(const host::ks::FilterHandle& filter, const std::u16string& name,
                         const std::u16string& value, uint32_t dialog_request = 0) {
        std::vector<uint8_t> request(48, 0);
        PutU32(request, 24, dialog_request);
        PutU32(request, 40, static_cast<uint32_t>(name.size() * 2));
        PutU32(request, 44, static_cast<uint32_t>(value.size() * 2));
        for (const std::u16string* text : {&name, &value})
            for (char16_t c : *text) {
                request.push_back(static_cast<uint8_t>(c & 0xFF));
                request.push_back(static_cast<uint8_t>(c >> 8));
            }
        request.resize(std::max<size_t>(request.size() + 9, 56), 0);
        return Call(filter, KSMETHODSETID_BdaGPNVService, KSMETHOD_BDA_GPNV_SETVALUE, request,
                    std::vector<uint8_t>(4, 0xEE), 4);
    }
    GPNVReply NameFromIndex(const host::ks::FilterHandle& filter, uint32_t index,
                            uint32_t capacity = 0x1000, ULONG length = 0) {
        std::vector<uint8_t> request(32, 0);
        PutU32(request, 24, index);
        if (length == 0) length = DefaultLength(capacity);
        return ReadStringReply(Call(filter, KSMETHODSETID_BdaGPNVService,
                                    KSMETHOD_BDA_GPNV_NAMEFROMINDEX, request,
                                    StringReplyBuffer(capacity, length), length));
    }
    MethodReply UpdateName(const host::ks::FilterHandle& filter, uint32_t capacity = 0x1000,
                           ULONG length = 0) {
        if (length == 0) length = DefaultLength(capacity);
        return Call(filter, KSMETHODSETID_BdaGPNVService, KSMETHOD_BDA_GPNV_GETVALUEUPDATENAME, {},
                    StringReplyBuffer(capacity, length), length);
    }

    // ---- eventing and debug
    // The caller's buffer is filled with 0xEE, so that a field the driver
    // leaves alone shows.
    MethodReply EventData(const host::ks::FilterHandle& filter, ULONG length = 64) {
        return Call(filter, KSMETHODSETID_BdaEventing, KSMETHOD_BDA_EVENT_DATA, {},
                    std::vector<uint8_t>(length, 0xEE), length);
    }
    MethodReply EventComplete(const host::ks::FilterHandle& filter, uint32_t id,
                              uint32_t result = 0) {
        std::vector<uint8_t> request(32, 0);
        PutU32(request, 24, id);
        PutU32(request, 28, result);
        return Call(filter, KSMETHODSETID_BdaEventing, KSMETHOD_BDA_EVENT_COMPLETE, request,
                    std::vector<uint8_t>(4, 0xEE), 4);
    }
    MethodReply DebugData(const host::ks::FilterHandle& filter, ULONG length = 256) {
        return Call(filter, KSMETHODSETID_BdaDebug, KSMETHOD_BDA_DEBUG_DATA, {},
                    std::vector<uint8_t>(length, 0xEE), length);
    }
    MethodReply DebugLevel(const host::ks::FilterHandle& filter, uint8_t level,
                           size_t request_bytes = 40) {
        std::vector<uint8_t> request(request_bytes, 0);
        request[24] = level;
        return Call(filter, KSMETHODSETID_BdaDebug, KSMETHOD_BDA_DEBUG_LEVEL, request,
                    std::vector<uint8_t>(4, 0xEE), 4);
    }

    // Debug text as a producer of the driver queues it (under EventLock).
    NTSTATUS QueueDebugText(const host::ks::FilterHandle& filter, const std::string& text) {
        TunerFilter* context = Context(filter);
        KIRQL old;
        KeAcquireSpinLock(&context->EventLock, &old);
        NTSTATUS status = context->m_FilterDebugEventsManager.QueueDebugData(
            static_cast<ULONG>(text.size()), text.data());
        KeReleaseSpinLock(&context->EventLock, old);
        return status;
    }

    // A page file on the drive where the installed values point.
    void WritePage(const std::string& folder, const std::string& name, const std::u16string& text) {
        drive_.WriteUtf16(std::string(host::kPageServiceDriveFolder) + "/" + folder + "/" + name,
                          text);
    }
    // An installed page file as the driver reads it.
    std::u16string InstalledPage(const std::string& relative) {
        std::string bytes;
        std::string path = drive_.root() + "/" + host::kPageServiceDriveFolder + "/" + relative;
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::u16string text(bytes.size() / 2, u'\0');
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
        return text;
    }

    TempDrive drive_;
};

}  // namespace e2e
