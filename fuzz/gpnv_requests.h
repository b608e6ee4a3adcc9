// The media center's GPNV method requests, built from values the input
// chooses (names, values, declared lengths, buffer sizes), and the names it
// knows: the driver's variables and methods, its resource pages, commands and
// assets.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_session.h"

namespace fuzz {

const std::vector<std::u16string>& KnownGpnvNames();
// The dialog methods: a SetValue of one of them opens an MMI dialog.
const std::vector<std::u16string>& DialogMethods();
extern const std::u16string kResourcePrefix;
extern const std::u16string kCommandPrefix;
extern const std::u16string kAssetPrefix;

// GetValue: `name` at byte 40 of the request (with its NUL unless
// `terminated` is false); the reply buffer offers `capacity` string bytes and
// is `length` bytes long.
Reply GpnvGetValue(const host::ks::FilterHandle& filter, const std::u16string& name,
                   bool terminated, uint32_t capacity, uint32_t length);
// SetValue with the name and value lengths the request declares, which the
// input may make disagree with what follows; `slack` zero bytes end it.
Reply GpnvSetValue(const host::ks::FilterHandle& filter, const std::u16string& name,
                   const std::u16string& value, uint32_t name_bytes, uint32_t value_bytes,
                   uint32_t dialog_request, uint32_t slack);
Reply GpnvNameFromIndex(const host::ks::FilterHandle& filter, uint32_t index, uint32_t capacity,
                        uint32_t length);
Reply GpnvUpdateName(const host::ks::FilterHandle& filter, uint32_t capacity, uint32_t length);

// One GPNV request of any of the four kinds, every field from the input.
void FuzzGpnvRequest(FuzzedDataProvider& input, const host::ks::FilterHandle& filter,
                     const std::vector<std::u16string>& names);

// The pending event, whose registration lets dialogs raise their events.
host::ks::EventRegistration SubscribePending(const host::ks::FilterHandle& filter);

}  // namespace fuzz
