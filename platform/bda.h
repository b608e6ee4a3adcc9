// The BDA support library's filter factory services.
#pragma once

#include "platform/ks.h"

typedef struct _BDA_PIN_PAIRING BDA_PIN_PAIRING;

// Filter categories of a BDA receiver.
inline constexpr GUID KSCATEGORY_BDA_NETWORK_TUNER = {
    0x71985F48, 0x1CA1, 0x11D3, {0x9C, 0xC8, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0}};
inline constexpr GUID KSCATEGORY_BDA_RECEIVER_COMPONENT = {
    0xFD0A5AF4, 0xB41D, 0x11D2, {0x9C, 0x95, 0x00, 0xC0, 0x4F, 0x79, 0x71, 0xE0}};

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
