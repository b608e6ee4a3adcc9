// The PBDA method sets every filter offers, in both descriptors: eventing,
// debug and GPNV, with their items in the order the tables list them.
#pragma once

#include "platform/bda.h"

constexpr ULONG kEventingMethodCount = 2;
constexpr ULONG kDebugMethodCount = 2;
constexpr ULONG kGPNVMethodCount = 4;

extern const KSMETHOD_ITEM EventingMethodItems[kEventingMethodCount];
extern const KSMETHOD_ITEM DebugMethodItems[kDebugMethodCount];
extern const KSMETHOD_ITEM GPNVMethodItems[kGPNVMethodCount];
