// The BDA support library's factory entry points.
#include "host/ks/filter_factory.h"

#include "host/host.h"
#include "host/kernel/irql.h"
#include "host/ks/ks_objects.h"
#include "host/ks/pnp_harness.h"
#include "host/verifier/verifier.h"

namespace host::ks {

// Copies the factory's fields as they are at the call. open_filters counts the factory's filters
// list, which CloseFilter removes from. device is null when the factory has no device node.
FilterFactoryInfo InfoOf(const _KSFILTERFACTORY& factory) {
    FilterFactoryInfo info;
    // The const_cast only fills the snapshot's pointer field; InfoOf changes nothing in the
    // factory.
    info.factory = const_cast<PKSFILTERFACTORY>(&factory);
    info.device = factory.device != nullptr ? factory.device->ksdevice : nullptr;
    info.initial_descriptor = factory.initial_descriptor;
    info.bda_template = factory.bda_template;
    info.cached_descriptor = factory.cached_descriptor;
    info.cache_updates = factory.cache_updates;
    info.open_filters = factory.filters.size();
    return info;
}

namespace {

// Only reports; the caller goes on at whatever level it is at.
void CheckPassive(const char* function) {
    KIRQL irql = CurrentIrql();
    if (irql != PASSIVE_LEVEL)
        Host::Current().verifier().Report(
            "IRQL", std::string(function) + " at IRQL " + std::to_string(irql));
}

}  // namespace

}  // namespace host::ks

extern "C" {

NTSTATUS BdaCreateFilterFactoryEx(PKSDEVICE pKSDevice,
                                  const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                  const BDA_FILTER_TEMPLATE* pBdaFilterTemplate,
                                  PKSFILTERFACTORY* ppKSFilterFactory) {
    host::ks::CheckPassive("BdaCreateFilterFactoryEx");
    // Creation itself is done by the PnP harness; this entry point only adds the IRQL check in
    // front of it.
    return host::Host::Current().pnp().CreateFilterFactory(pKSDevice, pInitialFilterDescriptor,
                                                           pBdaFilterTemplate, ppKSFilterFactory);
}

NTSTATUS BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory,
                                         const KSFILTER_DESCRIPTOR* pFilterDescriptor) {
    host::ks::CheckPassive("BdaFilterFactoryUpdateCacheData");
    // Per FilterFactoryInfo, the descriptor given here becomes the factory's cached_descriptor.
    // Its PinDescriptorsCount then answers KSPROPERTY_PIN_CTYPES in place of the filter's own
    // count.
    return host::Host::Current().pnp().UpdateFactoryCache(pFilterFactory, pFilterDescriptor);
}

}  // extern "C"
