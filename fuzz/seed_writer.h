// Writes an input that FuzzedDataProvider reads back as the given values:
// integers are taken from the input's end, most significant byte first, and
// bytes and strings from its front. A seed is written in the order the
// target reads it, call for call.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace fuzz {

class SeedWriter {
  public:
    template <class T>
    SeedWriter& Int(T value, T min, T max) {
        const uint64_t range = static_cast<uint64_t>(max) - static_cast<uint64_t>(min);
        const uint64_t offset = static_cast<uint64_t>(value) - static_cast<uint64_t>(min);
        size_t bytes = 0;
        for (size_t bits = 0; bits < sizeof(T) * 8 && (range >> bits) > 0; bits += 8) ++bytes;
        for (size_t i = bytes; i-- > 0;) back_.push_back(static_cast<uint8_t>(offset >> (8 * i)));
        return *this;
    }
    template <class T>
    SeedWriter& Int(T value) {
        return Int<T>(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    }
    SeedWriter& Bool(bool value) { return Int<uint8_t>(value ? 1 : 0); }
    SeedWriter& Bytes(const std::vector<uint8_t>& bytes) {
        front_.insert(front_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    SeedWriter& Bytes(const std::string& bytes) {
        front_.insert(front_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // ConsumeRandomLengthString(max): a backslash is doubled, and a
    // backslash with another byte ends a string shorter than `max`.
    SeedWriter& String(const std::string& text, size_t max) {
        for (char c : text) {
            front_.push_back(static_cast<uint8_t>(c));
            if (c == '\\') front_.push_back('\\');
        }
        if (text.size() < max) front_.insert(front_.end(), {'\\', 'E'});
        return *this;
    }

    std::vector<uint8_t> Data() const {
        std::vector<uint8_t> data = front_;
        data.insert(data.end(), back_.rbegin(), back_.rend());
        return data;
    }

  private:
    std::vector<uint8_t> front_;
    std::vector<uint8_t> back_;  // in the order they are read
};

}  // namespace fuzz
