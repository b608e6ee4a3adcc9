// Where a resource was taken: the return address of the platform call plus a
// few callers above it, named "function+0xoffset" only when a report needs it.
// The extra callers let a report skip the driver's thin inline helpers (an
// allocation wrapper emitted out of line) and name the function that matters.
#pragma once

#include <string>

namespace host {

struct CallSite {
    static constexpr int kDepth = 4;
    const void* frames[kDepth] = {};

    // `caller` is the platform function's own return address
    // (__builtin_return_address(0)); with `walk`, the callers above it are
    // found on the stack as well.
    static CallSite Capture(const void* caller, bool walk);
    bool empty() const { return frames[0] == nullptr; }
    // "ReadDriverParameter+0x4c", or "0x55d0c0a1b2c4" when no symbol is known.
    std::string Describe() const;
    // True when one of the frames lies in the function of that name (a name
    // inside a namespace matches by its last part too).
    bool IsIn(const std::string& function) const;
};

// Names one code address "function+0xoffset" (demangled, without the
// parameter list), or its hexadecimal value.
std::string DescribeCodeAddress(const void* address);

}  // namespace host
