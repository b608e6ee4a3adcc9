// The descriptor sets the units carry in ROM: the bridge's boot loader (what a
// cold unit of variant 1 or 2 presents) and the variant 3 unit, whose firmware
// is in ROM and which never takes a download.
#pragma once

#include <cstdint>
#include <string>

#include "receiver/usb/descriptor_set.h"

namespace receiver {

constexpr uint16_t kBridgeVendorId = 0x5D2E;
constexpr uint16_t kVariant1ColdProductId = 0x0B41;
constexpr uint16_t kVariant2ColdProductId = 0x0B48;
constexpr uint16_t kRomUnitVendorId = 0x0572;
constexpr uint16_t kRomUnitProductId = 0x6688;

// The boot loader's product string. Its first character 'D' is what tells a
// driver that the unit still runs its boot code.
constexpr const char* kBootLoaderProduct = "DMB-T Loader";

DescriptorSet BootLoaderDescriptors(uint16_t product_id);
DescriptorSet RomUnitDescriptors(const std::string& serial_number);

}  // namespace receiver
