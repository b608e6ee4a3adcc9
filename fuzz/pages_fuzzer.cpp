// The page files the GPNV and MMI handlers read from the drive: the input
// becomes one or two of them (a diagnostics page, a command page, an image
// asset, or a page of its own name), of any length, odd ones included; then
// the client opens dialogs, reads resource pages, runs LFILE and SCAN on
// them and fetches assets, with file names partly from the input.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_session.h"
#include "fuzz/gpnv_requests.h"

namespace {

constexpr int kMaxOperations = 12;
constexpr size_t kMaxFileBytes = 0x10000;

const std::vector<std::string>& PageFiles() {
    static const std::vector<std::string> files = {
        "PBDA/Pages/DiagnosticsPage.mcml", "PBDA/Pages/DiagnosticsReady.mcml",
        "PBDA/Commands/Setup.mcml",        "PBDA/Commands/Scan.mcml",
        "PBDA/Commands/Antenna.mcml",      "PBDA/Commands/Images/Logo.png",
        "PBDA/Commands/Fuzz.mcml",         "PBDA/Commands/Images/Fuzz.b64",
    };
    return files;
}

// What the client asks for: the pages above by every way of reaching them.
const std::vector<std::u16string>& PageNames() {
    static const std::vector<std::u16string> names = [] {
        std::vector<std::u16string> out;
        for (const char16_t* page : {u"Setup.mcml", u"Diagnostics.mcml", u"DiagnosticsReady.mcml",
                                     u"DiagnosticsPage.mcml"})
            out.push_back(fuzz::kResourcePrefix + page);
        for (const char16_t* command : {u"cmd=LFILE;filename=", u"cmd=SCAN;filename="})
            for (const char16_t* file :
                 {u"Setup.mcml", u"Scan.mcml", u"Antenna.mcml", u"Fuzz.mcml", u"Images\\Fuzz.b64"})
                out.push_back(fuzz::kCommandPrefix + command + file);
        for (const char16_t* asset : {u"Logo.png", u"Fuzz.b64"})
            out.push_back(fuzz::kAssetPrefix + asset);
        return out;
    }();
    return names;
}

std::string FileBytes(FuzzedDataProvider& input) {
    size_t length = fuzz::ConsumeLength(input, {0, 1, 2, 3, 4}, kMaxFileBytes);
    std::string bytes = input.ConsumeBytesAsString(length);
    // A page made of a few pieces repeated reaches the lengths where
    // placeholders and buffers run out without a long input.
    if (!bytes.empty() && bytes.size() < length) {
        while (bytes.size() < length) bytes += bytes.substr(0, length - bytes.size());
    }
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    fuzz::Session& session = fuzz::Session::Get();
    session.Begin();
    const int files = input.ConsumeIntegralInRange<int>(1, 2);
    for (int i = 0; i < files; ++i) {
        const std::vector<std::string>& names = PageFiles();
        const std::string& file = names[input.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
        session.WriteDriveFile(file, FileBytes(input));
    }
    {
        host::ks::FilterHandle filter = session.OpenFilter();
        host::ks::EventRegistration pending = fuzz::SubscribePending(filter);
        for (int i = 0; i < kMaxOperations && input.remaining_bytes() > 0; ++i) {
            switch (input.ConsumeIntegralInRange<int>(0, 5)) {
                case 0: {
                    // A dialog, and the event that names its page.
                    const std::vector<std::u16string>& methods = fuzz::DialogMethods();
                    const std::u16string& method =
                        methods[input.ConsumeIntegralInRange<size_t>(0, 1)];
                    fuzz::GpnvSetValue(filter, method, u"",
                                       static_cast<uint32_t>(method.size() * 2), 0,
                                       input.ConsumeIntegral<uint32_t>(), 9);
                    fuzz::Send(filter, IOCTL_KS_METHOD,
                               fuzz::MethodRequest(KSMETHODSETID_BdaEventing,
                                                   KSMETHOD_BDA_EVENT_DATA, KSMETHOD_TYPE_SEND, {}),
                               std::vector<uint8_t>(
                                   fuzz::ConsumeLength(input, {32, 256}, 0x1000), 0xEE));
                    break;
                }
                default:
                    fuzz::FuzzGpnvRequest(input, filter, PageNames());
                    break;
            }
        }
        pending = host::ks::EventRegistration{};
        filter.Close();
    }
    session.RestorePageFiles();
    session.End();
    return 0;
}
