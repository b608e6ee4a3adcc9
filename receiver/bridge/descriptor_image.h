// The descriptor block a driver downloads as the bridge's first image: 512
// bytes, two descriptor sets of 256 bytes. The firmware presents the second set
// once it runs, so the boot loader refuses to start unless that set reads as a
// device would present it: device descriptor, device qualifier, the high-speed
// configuration (type 2), the full-speed one (other-speed, type 7), the string
// descriptors in index order, and a zero length byte that ends the sequence
// inside the set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "receiver/usb/descriptor_set.h"

namespace receiver {

constexpr size_t kDescriptorImageSize = 512;
constexpr size_t kDescriptorSetSize = 256;
constexpr size_t kPresentedSetOffset = 256;

std::optional<DescriptorSet> ParseDescriptorImage(const std::vector<uint8_t>& image);

}  // namespace receiver
