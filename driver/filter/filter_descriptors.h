// The descriptors from which Start builds the BDA filter factory: the initial
// filter descriptor (the antenna input pin only) from which every filter is
// created, and the BDA template (both pins, the node topology and the pin
// pairing) that BdaInitFilter binds to each filter.
#pragma once

#include "platform/bda.h"

extern const KSFILTER_DESCRIPTOR InitialFilterDescriptor;
extern const KSFILTER_DESCRIPTOR TemplateFilterDescriptor;
extern const BDA_FILTER_TEMPLATE BdaFilterTemplate;
