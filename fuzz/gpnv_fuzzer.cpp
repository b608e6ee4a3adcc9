// The GPNV methods (GetValue, SetValue, NameFromIndex, GetValueUpdateName) of
// one filter, in any order, with names, values, declared lengths and buffer
// sizes from the input; the pending-event registration comes and goes
// between them, so that SetValue's dialogs and updates meet both states.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_session.h"
#include "fuzz/gpnv_requests.h"

namespace {

constexpr int kMaxOperations = 24;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FuzzedDataProvider input(bytes, size);
    fuzz::Session& session = fuzz::Session::Get();
    session.Begin();
    {
        host::ks::FilterHandle filter = session.OpenFilter();
        host::ks::EventRegistration pending;
        for (int i = 0; i < kMaxOperations && input.remaining_bytes() > 0; ++i) {
            if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
                if (pending.IsEnabled()) {
                    pending.Disable();
                } else {
                    pending = fuzz::SubscribePending(filter);
                }
                continue;
            }
            fuzz::FuzzGpnvRequest(input, filter, fuzz::KnownGpnvNames());
        }
        if (input.ConsumeBool()) pending = host::ks::EventRegistration{};
        filter.Close();
    }
    session.End();
    return 0;
}
