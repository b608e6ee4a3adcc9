// The BDA filter factories a device creates. KSFILTERFACTORY is opaque to the
// driver; the host's object behind it records what the factory was made from,
// which is what filters will be built from.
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
};

PKSFILTERFACTORY CreateFilterFactoryObject(const FilterFactoryInfo& info);
void DestroyFilterFactoryObject(PKSFILTERFACTORY factory);
FilterFactoryInfo& FilterFactoryInfoOf(PKSFILTERFACTORY factory);

}  // namespace host::ks
