/*
 * Builds the two descriptor sets held in ROM: the boot loader persona and the unit whose firmware
 * is in ROM. Each set pairs a device descriptor and qualifier with a high-speed configuration
 * using 512-byte bulk packets and an other-speed configuration using 64-byte packets. Both
 * personas share the response and command pipe pair. The ROM unit adds its stream pipe at both
 * speeds and appends a serial-number string to a table that otherwise holds the language list,
 * manufacturer and product.
 */
#include "receiver/usb/rom_descriptors.h"

#include "platform/usb.h"
#include "receiver/usb/endpoints.h"

namespace receiver {

namespace {

constexpr const char* kManufacturer = "QXR";
constexpr const char* kRomUnitProduct = "USB DEVICE";
constexpr uint16_t kBootLoaderRelease = 0x0001;
constexpr uint16_t kRomUnitRelease = 0x0100;
// 512 and 64 are the largest bulk packet sizes USB 2.0 allows at high speed and full speed.
constexpr uint16_t kHighSpeedBulk = 512;
constexpr uint16_t kFullSpeedBulk = 64;

EndpointSpec Bulk(uint8_t address, uint16_t max_packet) {
    // Every pipe built here is bulk, and its last field is always zero.
    return {address, USB_ENDPOINT_TYPE_BULK, max_packet, 0};
}

// The command pipes every persona has; the ROM unit adds its stream pipe.
std::vector<EndpointSpec> CommandEndpoints(uint16_t max_packet) {
    // Both pipes take the same packet size, so one call builds the pair for either speed.
    return {Bulk(kResponseEndpoint, max_packet), Bulk(kCommandEndpoint, max_packet)};
}

}  // namespace

// product_id goes into the device descriptor unchanged, so one builder serves both cold variants
// under the bridge vendor ID.
DescriptorSet BootLoaderDescriptors(uint16_t product_id) {
    DescriptorSet set;
    set.device = BuildDeviceDescriptor({kBridgeVendorId, product_id, kBootLoaderRelease}, 0);
    set.qualifier = BuildDeviceQualifier();
    set.high_speed_configuration =
        BuildConfiguration(USB_CONFIGURATION_DESCRIPTOR_TYPE, CommandEndpoints(kHighSpeedBulk));
    // The full-speed layout is tagged as the other-speed configuration so that a high-speed host
    // can still ask for it.
    set.full_speed_configuration = BuildConfiguration(USB_OTHER_SPEED_CONFIGURATION_DESCRIPTOR_TYPE,
                                                      CommandEndpoints(kFullSpeedBulk));
    set.strings = {BuildLanguageList(), BuildStringDescriptor(kManufacturer),
                   BuildStringDescriptor(kBootLoaderProduct)};
    return set;
}

DescriptorSet RomUnitDescriptors(const std::string& serial_number) {
    // Extends the shared pair with the stream pipe at the same packet size, so the two speeds
    // differ only in that size.
    auto endpoints = [](uint16_t max_packet) {
        std::vector<EndpointSpec> list = CommandEndpoints(max_packet);
        list.push_back(Bulk(kRomUnitStreamEndpoint, max_packet));
        return list;
    };
    DescriptorSet set;
    set.device = BuildDeviceDescriptor({kRomUnitVendorId, kRomUnitProductId, kRomUnitRelease}, 3);
    set.qualifier = BuildDeviceQualifier();
    set.high_speed_configuration =
        BuildConfiguration(USB_CONFIGURATION_DESCRIPTOR_TYPE, endpoints(kHighSpeedBulk));
    set.full_speed_configuration = BuildConfiguration(USB_OTHER_SPEED_CONFIGURATION_DESCRIPTOR_TYPE,
                                                      endpoints(kFullSpeedBulk));
    // The boot loader's table has three entries; this one has four, with the caller's serial
    // number last.
    set.strings = {BuildLanguageList(), BuildStringDescriptor(kManufacturer),
                   BuildStringDescriptor(kRomUnitProduct), BuildStringDescriptor(serial_number)};
    return set;
}

}  // namespace receiver
