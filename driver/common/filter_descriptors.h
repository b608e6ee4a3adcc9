// The descriptors from which Start builds the BDA filter factory.
#pragma once

#include "platform/bda.h"

extern const KSFILTER_DESCRIPTOR InitialFilterDescriptor;
extern const BDA_FILTER_TEMPLATE BdaFilterTemplate;
