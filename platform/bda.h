// The BDA support library's filter factory services.
#pragma once

#include "platform/ks.h"

typedef struct _BDA_PIN_PAIRING BDA_PIN_PAIRING;

typedef struct _BDA_FILTER_TEMPLATE {
    const KSFILTER_DESCRIPTOR* pFilterDescriptor;
    ULONG ulcPinPairs;
    const BDA_PIN_PAIRING* pPinPairs;
} BDA_FILTER_TEMPLATE, *PBDA_FILTER_TEMPLATE;

extern "C" {

NTSTATUS BdaCreateFilterFactoryEx(PKSDEVICE pKSDevice,
                                  const KSFILTER_DESCRIPTOR* pInitialFilterDescriptor,
                                  const BDA_FILTER_TEMPLATE* pBdaFilterTemplate,
                                  PKSFILTERFACTORY* ppKSFilterFactory);

NTSTATUS BdaFilterFactoryUpdateCacheData(PKSFILTERFACTORY pFilterFactory,
                                         const KSFILTER_DESCRIPTOR* pFilterDescriptor);

}  // extern "C"
