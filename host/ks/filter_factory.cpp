#include "host/ks/filter_factory.h"

#include "host/host.h"
#include "host/kernel/irql.h"
#include "host/ks/pnp_harness.h"
#include "host/verifier/verifier.h"

struct _KSFILTERFACTORY {
    host::ks::FilterFactoryInfo info;
};

namespace host::ks {

PKSFILTERFACTORY CreateFilterFactoryObject(const FilterFactoryInfo& info) {
    auto* factory = new _KSFILTERFACTORY{info};
    factory->info.factory = factory;
    return factory;
}

void DestroyFilterFactoryObject(PKSFILTERFACTORY factory) {
    delete factory;
}

FilterFactoryInfo& FilterFactoryInfoOf(PKSFILTERFACTORY factory) {
    return factory->info;
}

namespace {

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
    return host::Host::Current().pnp().CreateFilterFactory(pKSDevice, pInitialFilterDescriptor,
                                                           pBdaFilterTemplate, ppKSFilterFactory);
}

NTSTATUS BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory,
                                         const KSFILTER_DESCRIPTOR* pFilterDescriptor) {
    host::ks::CheckPassive("BdaFilterFactoryUpdateCacheData");
    return host::Host::Current().pnp().UpdateFactoryCache(pFilterFactory, pFilterDescriptor);
}

}  // extern "C"
