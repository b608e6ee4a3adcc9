/*
 * Checks that the presented half of a 512-byte descriptor image reads as a device descriptor, a
 * qualifier, two configurations and a run of string descriptors ended by a zero length byte, and
 * copies each into a DescriptorSet. SetReader walks a 256-byte window with one cursor, and each
 * read returns nothing on a mismatch. ParseDescriptorImage gives up on the first empty result, so
 * a set comes back only when every descriptor lay inside the window.
 */
#include "receiver/bridge/descriptor_image.h"

#include "platform/usb.h"

namespace receiver {

namespace {

constexpr uint8_t kDeviceDescriptorSize = 18;
constexpr uint8_t kQualifierSize = 10;
constexpr uint8_t kConfigurationHeaderSize = 9;

// Reads the set's descriptors one after the other; every read checks that the
// descriptor lies inside the set before taking it.
class SetReader {
  public:
    SetReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    // A fixed descriptor matches only when its length byte equals the size given and its type byte
    // the type given; the cursor then moves past it.
    std::optional<std::vector<uint8_t>> Fixed(uint8_t type, uint8_t length) {
        if (pos_ + 2 > size_ || data_[pos_] != length || data_[pos_ + 1] != type) return {};
        return Take(length);
    }

    // A configuration is its header followed by wTotalLength - 9 bytes of
    // interface and endpoint descriptors, which must tile that length exactly.
    std::optional<std::vector<uint8_t>> Configuration(uint8_t type) {
        if (pos_ + kConfigurationHeaderSize > size_) return {};
        if (data_[pos_] != kConfigurationHeaderSize || data_[pos_ + 1] != type) return {};
        // wTotalLength is little-endian: bytes 0x20 0x00 give 32, the 9-byte header plus 23 bytes
        // of inner descriptors.
        const size_t total = static_cast<size_t>(data_[pos_ + 2] | data_[pos_ + 3] << 8);
        if (total < kConfigurationHeaderSize || pos_ + total > size_) return {};
        size_t inner = kConfigurationHeaderSize;
        while (inner < total) {
            const uint8_t length = data_[pos_ + inner];
            // An inner length below 2 could not advance the walk, and each inner descriptor must
            // end within wTotalLength so the sequence tiles it exactly.
            if (length < 2 || inner + length > total) return {};
            inner += length;
        }
        return Take(total);
    }

    std::optional<std::vector<uint8_t>> String() {
        if (pos_ + 2 > size_) return {};
        const uint8_t length = data_[pos_];
        // An odd length or one below 2 is refused, as is any type other than the string type.
        if (length < 2 || length % 2 != 0 || data_[pos_ + 1] != USB_STRING_DESCRIPTOR_TYPE) {
            return {};
        }
        if (pos_ + length > size_) return {};
        return Take(length);
    }

    // When the cursor reaches the window's end without meeting a zero length byte, AtEnd stays
    // false and String then fails, so the terminator must lie inside the set.
    bool AtEnd() const { return pos_ < size_ && data_[pos_] == 0; }

  private:
    std::vector<uint8_t> Take(size_t length) {
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + length);
        pos_ += length;
        return out;
    }

    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<DescriptorSet> ParseDescriptorImage(const std::vector<uint8_t>& image) {
    if (image.size() != kDescriptorImageSize) return {};
    // Only the second set of the image is read; the first 256 bytes are not examined.
    SetReader reader(image.data() + kPresentedSetOffset, kDescriptorSetSize);
    DescriptorSet set;
    auto device = reader.Fixed(USB_DEVICE_DESCRIPTOR_TYPE, kDeviceDescriptorSize);
    auto qualifier = reader.Fixed(USB_DEVICE_QUALIFIER_DESCRIPTOR_TYPE, kQualifierSize);
    if (!device || !qualifier) return {};
    auto high = reader.Configuration(USB_CONFIGURATION_DESCRIPTOR_TYPE);
    if (!high) return {};
    auto full = reader.Configuration(USB_OTHER_SPEED_CONFIGURATION_DESCRIPTOR_TYPE);
    if (!full) return {};
    // Fields move into the set only after all four required descriptors were read.
    set.device = std::move(*device);
    set.qualifier = std::move(*qualifier);
    set.high_speed_configuration = std::move(*high);
    set.full_speed_configuration = std::move(*full);
    while (!reader.AtEnd()) {
        auto string = reader.String();
        if (!string) return {};
        set.strings.push_back(std::move(*string));
    }
    return set;
}

}  // namespace receiver
