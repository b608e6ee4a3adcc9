// The driver's pool tag: reads "XTKP" in a memory dump.
#pragma once

#include "platform/kernel.h"

constexpr ULONG kDriverPoolTag = 0x504B5458;

inline PVOID AllocateNonPaged(SIZE_T Bytes) {
    return ExAllocatePoolWithTag(NonPagedPool, Bytes, kDriverPoolTag);
}

inline VOID FreeNonPaged(PVOID Block) { ExFreePoolWithTag(Block, kDriverPoolTag); }
