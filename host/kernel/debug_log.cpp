/*
 * Collects debugger output in one string guarded by a mutex, so appends, reads, clears and the
 * echo switch may come from any thread; Lines splits a snapshot taken through Text.
 */
#include "host/kernel/debug_log.h"

#include <cstdio>

namespace host {

std::string DebugLog::Text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
}

std::vector<std::string> DebugLog::Lines() const {
    std::string text = Text();
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        // A last line without "\n" is kept; a text ending in "\n" adds no empty line, because
        // start then equals the size.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

void DebugLog::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    text_.clear();
}

void DebugLog::SetEcho(bool echo) {
    std::lock_guard<std::mutex> lock(mutex_);
    echo_ = echo;
}

void DebugLog::Append(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    text_ += text;
    // Echoing under the lock keeps messages from several threads whole on stderr.
    if (echo_) {
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
}

}  // namespace host
