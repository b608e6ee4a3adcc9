// The kernel debugger's output: everything DbgPrint formats is captured here,
// so that tests can compare exact texts, and optionally echoed to stderr.
#pragma once

#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

namespace host {

class DebugLog {
  public:
    // Everything printed so far, raw ("\r\n" kept).
    std::string Text() const;
    // The text split on "\n", a trailing "\r" removed from each line, an empty
    // last line dropped.
    std::vector<std::string> Lines() const;
    void Clear();
    // Also writes every message to stderr as it arrives (dmbt --debug).
    void SetEcho(bool echo);

    void Append(const std::string& text);

  private:
    mutable std::mutex mutex_;
    std::string text_;
    bool echo_ = false;
};

// Formats as the platform's DbgPrint does: %s (8-bit text), %S and %ws (UTF-16
// text, written as UTF-8), %wZ (a PUNICODE_STRING), %c, %C, %d, %i, %u, %x, %X,
// %o, %p, %%, flags "-+ #0", width and precision (also '*'), and the sizes h,
// hh, l (32 bits on this platform), ll, I64, I32, I, z. `used_wide` (if given)
// is set when UTF-16 text was formatted, which the platform allows only at
// PASSIVE_LEVEL.
std::string FormatDebugMessage(const char* format, va_list args, bool* used_wide = nullptr);

}  // namespace host
