// The platform's pool entry points.
#include "host/host.h"
#include "host/kernel/pool.h"

extern "C" {

// The return address names the driver code that called the entry point, not this wrapper.
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    host::CallSite site = host::CallSite::Capture(__builtin_return_address(0), true);
    return host::Host::Current().pool().Allocate(PoolType, NumberOfBytes, Tag, site);
}

// No tag is given, so tag checking is off and the 0 is ignored.
VOID ExFreePool(PVOID P) {
    host::CallSite site = host::CallSite::Capture(__builtin_return_address(0), true);
    host::Host::Current().pool().Free(P, false, 0, site, "ExFreePool");
}

// A tag that differs from the block's tag is reported, but the block is still freed.
VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
    host::CallSite site = host::CallSite::Capture(__builtin_return_address(0), true);
    host::Host::Current().pool().Free(P, true, Tag, site, "ExFreePoolWithTag");
}

}  // extern "C"
