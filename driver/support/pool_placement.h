// Constructs a driver object in memory the driver already holds (a pool block
// or a member): the kernel has no C++ runtime, so no <new> and no global
// operator new. The tag argument keeps this overload apart from the library's
// placement form wherever both are visible (the tests).
#pragma once

#include <stddef.h>

struct PoolPlacement {};

inline void* operator new(size_t, void* Where, PoolPlacement) noexcept {
    return Where;
}
