// The vendor control property set: every one of its ids, got or set, with
// request and data sizes, the leading word (a length, count or selector) and
// the payload from the input; the simulated receiver answers the I2C, raw
// command and message requests, and its status reports (code reports among
// them) arrive while virtual time passes between requests.
#include <cstddef>
#include <cstdint>

#include "driver/vendor_control/vendor_control.h"
#include "fuzz/fuzz_session.h"
#include "host/host.h"
#include "receiver/unit/receiver.h"

namespace {

constexpr int kMaxOperations = 16;

ULONG DeclaredBytes(ULONG id) {
    if (id == VendorIdMessage || id == VendorIdMessageAlternate) return kVendorMessageBufferBytes;
    if (id == VendorIdSerialise || id == VendorIdSerialiseAlternate) return kVendorLargeBufferBytes;
    return kVendorBufferBytes;
}

void VendorRequest(FuzzedDataProvider& input, const host::ks::FilterHandle& filter) {
    // Now and then an id past the set's end, which the dispatch must refuse.
    ULONG id = input.ConsumeIntegralInRange<ULONG>(0, kVendorPropertyCount + 2);
    ULONG flags = KSPROPERTY_TYPE_GET;
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
        case 1:
            break;
        case 2:
        case 3:
            flags = KSPROPERTY_TYPE_SET;
            break;
        case 4:
            flags = KSPROPERTY_TYPE_BASICSUPPORT;
            break;
        default:
            flags = input.ConsumeIntegral<ULONG>();
            break;
    }
    const ULONG declared = DeclaredBytes(id);
    // Mostly the declared size, which the application always sends.
    uint32_t request_bytes = input.ConsumeIntegralInRange<int>(0, 3) != 0
                                 ? declared
                                 : fuzz::ConsumeLength(input, {sizeof(KSPROPERTY), declared}, 20000);
    uint32_t data_bytes = input.ConsumeIntegralInRange<int>(0, 3) != 0
                              ? declared
                              : fuzz::ConsumeLength(input, {0, 4, declared}, 20000);
    // The leading word: counts and lengths around the buffers' sizes, the
    // 16-bit length field of a raw command, or anything.
    uint32_t word0 = 0;
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            word0 = input.ConsumeIntegralInRange<uint32_t>(0, 80);
            break;
        case 1:
            word0 = fuzz::ConsumeLength(input, {64, 200, 512, 1024, 1032, 5000, 16384, 0x10000},
                                        0xFFFFFFFF);
            break;
        case 2:
            word0 = input.ConsumeIntegralInRange<uint32_t>(0, 0xFFFF) << 16 |
                    input.ConsumeIntegralInRange<uint32_t>(0, 0xFF);
            break;
        default:
            word0 = input.ConsumeIntegral<uint32_t>();
            break;
    }
    std::vector<uint8_t> data(data_bytes, 0);
    if (data_bytes >= 4) fuzz::PutU32(data, 0, word0);
    if (data_bytes > 4) {
        std::vector<uint8_t> payload =
            input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, data_bytes - 4));
        std::copy(payload.begin(), payload.end(), data.begin() + 4);
    }
    fuzz::Send(filter, IOCTL_KS_PROPERTY,
               fuzz::PropertyRequest(KSPROPSETID_VendorControl, id, flags, {}, request_bytes),
               std::move(data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    fuzz::Session& session = fuzz::Session::Get();
    session.Begin();
    {
        host::ks::FilterHandle filter = session.OpenFilter();
        for (int i = 0; i < kMaxOperations && input.remaining_bytes() > 0; ++i) {
            switch (input.ConsumeIntegralInRange<int>(0, 9)) {
                case 0:
                    // A key press on the remote: a code report on the status pipe.
                {
                    uint8_t byte1 = input.ConsumeIntegral<uint8_t>();
                    session.unit().InjectCodeReport(byte1, input.ConsumeIntegral<uint32_t>());
                }
                    [[fallthrough]];
                case 1:
                    session.Advance(input.ConsumeIntegralInRange<uint64_t>(1, 500));
                    break;
                default:
                    VendorRequest(input, filter);
                    break;
            }
        }
        filter.Close();
    }
    session.End();
    return 0;
}
