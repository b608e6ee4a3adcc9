// The BDA filter factories a device creates (the factory objects themselves
// are in ks_objects.h). FilterFactoryInfo is a snapshot of one for tests and
// tools: what it was made from and how many filters it has open.
#pragma once

#include "platform/bda.h"

namespace host::ks {

struct FilterFactoryInfo {
    PKSFILTERFACTORY factory = nullptr;
    PKSDEVICE device = nullptr;
    const KSFILTER_DESCRIPTOR* initial_descriptor = nullptr;
    const BDA_FILTER_TEMPLATE* bda_template = nullptr;
    // Set by BdaFilterFactoryUpdateCacheData; null until then.
    const KSFILTER_DESCRIPTOR* cached_descriptor = nullptr;
    unsigned cache_updates = 0;
    size_t open_filters = 0;
};

FilterFactoryInfo InfoOf(const _KSFILTERFACTORY& factory);

}  // namespace host::ks
