// rand, _vsnprintf and _snprintf as the platform's runtime provides them.
#include "host/kernel/runtime_library.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/kernel/debug_log.h"
#include "platform/kernel.h"

namespace host {

int RuntimeLibrary::Rand() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The runtime's linear congruential generator; the high half, 15 bits.
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
}

}  // namespace host

extern "C" {

int rand(void) noexcept {
    return host::Host::Current().runtime().Rand();
}

// The runtime's formatting language is DbgPrint's. Unlike C99 vsnprintf, the
// platform's writes at most Count bytes and adds the NUL only when it fits:
// a text of exactly Count bytes is returned without one, a longer one is cut
// to Count bytes and reported with a negative result.
int _vsnprintf(char* Buffer, SIZE_T Count, const char* Format, va_list Arguments) {
    std::string text = host::FormatDebugMessage(Format, Arguments);
    if (text.size() < Count) {
        std::memcpy(Buffer, text.c_str(), text.size() + 1);
        return static_cast<int>(text.size());
    }
    if (Count != 0) std::memcpy(Buffer, text.data(), Count);
    return text.size() == Count ? static_cast<int>(Count) : -1;
}

int _snprintf(char* Buffer, SIZE_T Count, const char* Format, ...) {
    va_list arguments;
    va_start(arguments, Format);
    int result = _vsnprintf(Buffer, Count, Format, arguments);
    va_end(arguments);
    return result;
}

}  // extern "C"
