/*
 * Builds the standard USB descriptors as byte vectors with words stored low byte first, and reads
 * them back. The builders produce the device, qualifier, configuration and string descriptors a
 * DescriptorSet holds. AnswerGetDescriptor, FindEndpoint, VendorId, ProductId and StringText pick
 * answers and fields out of those bytes. The bus speed decides which configuration is current; the
 * other one is served with its type byte rewritten. Short or malformed buffers give 0, false or
 * nullopt rather than a read past the end.
 */
#include "receiver/usb/descriptor_set.h"

#include "platform/usb.h"

namespace receiver {

namespace {

constexpr uint16_t kUsb20 = 0x0200;
constexpr uint8_t kVendorClass = 0xFF;
constexpr uint8_t kMaxPacketSize0 = 64;
constexpr uint8_t kManufacturerIndex = 1;
constexpr uint8_t kProductIndex = 2;
constexpr uint8_t kConfigurationValue = 1;
constexpr uint8_t kBusPowered = 0x80;
constexpr uint8_t kMaxPower500mA = 250;  // in units of 2 mA
constexpr uint16_t kLanguageEnglishUs = 0x0409;

constexpr size_t kDeviceDescriptorSize = 18;
constexpr size_t kQualifierSize = 10;
constexpr size_t kConfigurationHeaderSize = 9;
constexpr size_t kInterfaceDescriptorSize = 9;
constexpr size_t kEndpointDescriptorSize = 7;

// Low byte first, as descriptors store words: 0x0200 becomes 00 02.
void PutWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Returns 0 when the buffer is too short, so a set without a device descriptor reports vendor and
// product id 0.
uint16_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    if (bytes.size() < offset + 2) return 0;
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Rewrites byte 1, the descriptor type, on a copy. The same stored configuration can then go out
// as type 2 or as the other-speed type, while the stored bytes stay unchanged.
std::vector<uint8_t> Retyped(std::vector<uint8_t> configuration, uint8_t type) {
    if (configuration.size() > 1) configuration[1] = type;
    return configuration;
}

// Nine bytes: length, type, interface 0, the alternate setting, the endpoint count, vendor class,
// subclass 0, protocol 0 and no string.
void PutInterface(std::vector<uint8_t>& out, uint8_t alternate, uint8_t endpoints) {
    out.insert(out.end(),
               {static_cast<uint8_t>(kInterfaceDescriptorSize), USB_INTERFACE_DESCRIPTOR_TYPE, 0,
                alternate, endpoints, kVendorClass, 0, 0, 0});
}

}  // namespace

// The vendor id sits at offset 8 and the product id at offset 10 of the device descriptor.
uint16_t VendorId(const DescriptorSet& set) {
    return WordAt(set.device, 8);
}
uint16_t ProductId(const DescriptorSet& set) {
    return WordAt(set.device, 10);
}

bool AnswerGetDescriptor(const DescriptorSet& set, host::usb::BusSpeed speed, uint8_t type,
                         uint8_t index, std::vector<uint8_t>* out) {
    // At high speed the high-speed configuration is current and the full-speed one is the other
    // speed; at full speed the roles swap.
    const bool high = speed == host::usb::BusSpeed::High;
    const std::vector<uint8_t>& current =
        high ? set.high_speed_configuration : set.full_speed_configuration;
    const std::vector<uint8_t>& other =
        high ? set.full_speed_configuration : set.high_speed_configuration;
    switch (type) {
        case USB_DEVICE_DESCRIPTOR_TYPE:
            if (index != 0 || set.device.empty()) return false;
            *out = set.device;
            return true;
        case USB_CONFIGURATION_DESCRIPTOR_TYPE:
            if (index != 0 || current.empty()) return false;
            *out = Retyped(current, USB_CONFIGURATION_DESCRIPTOR_TYPE);
            return true;
        case USB_OTHER_SPEED_CONFIGURATION_DESCRIPTOR_TYPE:
            if (index != 0 || other.empty()) return false;
            *out = Retyped(other, USB_OTHER_SPEED_CONFIGURATION_DESCRIPTOR_TYPE);
            return true;
        case USB_DEVICE_QUALIFIER_DESCRIPTOR_TYPE:
            if (index != 0 || set.qualifier.empty()) return false;
            *out = set.qualifier;
            return true;
        case USB_STRING_DESCRIPTOR_TYPE:
            // Like most small devices the bridge keeps one language and ignores
            // the language the host asks for.
            if (index >= set.strings.size() || set.strings[index].empty()) return false;
            *out = set.strings[index];
            return true;
        default:
            return false;
    }
}

// Walks the descriptors by their length byte. It stops at a length below 2, which would never
// advance, or at one that runs past the end. The size is masked to bits 0-10, dropping the
// high-speed extra-transaction bits: 0x1400 gives 1024.
std::optional<EndpointSpec> FindEndpoint(const DescriptorSet& set, host::usb::BusSpeed speed,
                                         uint8_t address) {
    const std::vector<uint8_t>& configuration = speed == host::usb::BusSpeed::High
                                                    ? set.high_speed_configuration
                                                    : set.full_speed_configuration;
    for (size_t at = 0; at + 1 < configuration.size();) {
        const size_t length = configuration[at];
        if (length < 2 || at + length > configuration.size()) break;
        if (configuration[at + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE &&
            length >= kEndpointDescriptorSize && configuration[at + 2] == address) {
            return EndpointSpec{address, configuration[at + 3],
                                static_cast<uint16_t>(WordAt(configuration, at + 4) & 0x07FF),
                                configuration[at + 6]};
        }
        at += length;
    }
    return std::nullopt;
}

// Eighteen bytes. Vendor class is set at device level, ep0 takes 64 bytes, and the last byte
// declares one configuration.
std::vector<uint8_t> BuildDeviceDescriptor(const DeviceIdentity& identity, uint8_t serial_index) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(kDeviceDescriptorSize),
                                USB_DEVICE_DESCRIPTOR_TYPE};
    PutWord(out, kUsb20);
    out.insert(out.end(), {kVendorClass, 0, 0, kMaxPacketSize0});
    PutWord(out, identity.vendor_id);
    PutWord(out, identity.product_id);
    PutWord(out, identity.bcd_device);
    out.insert(out.end(), {kManufacturerIndex, kProductIndex, serial_index, 1});
    return out;
}

// Ten bytes that match the device descriptor's class and ep0 size, declaring one other-speed
// configuration and ending with a reserved 0.
std::vector<uint8_t> BuildDeviceQualifier() {
    std::vector<uint8_t> out = {static_cast<uint8_t>(kQualifierSize),
                                USB_DEVICE_QUALIFIER_DESCRIPTOR_TYPE};
    PutWord(out, kUsb20);
    out.insert(out.end(), {kVendorClass, 0, 0, kMaxPacketSize0, 1, 0});
    return out;
}

// The total counts the header, both interface descriptors and 7 bytes per endpoint: two endpoints
// give 9 + 18 + 14 = 41. The header declares one interface, configuration value 1, no string, bus
// powered and 500 mA.
std::vector<uint8_t> BuildConfiguration(uint8_t descriptor_type,
                                        const std::vector<EndpointSpec>& endpoints) {
    const size_t total = kConfigurationHeaderSize + 2 * kInterfaceDescriptorSize +
                         endpoints.size() * kEndpointDescriptorSize;
    std::vector<uint8_t> out = {static_cast<uint8_t>(kConfigurationHeaderSize), descriptor_type};
    PutWord(out, static_cast<uint16_t>(total));
    out.insert(out.end(), {1, kConfigurationValue, 0, kBusPowered, kMaxPower500mA});
    PutInterface(out, 0, 0);
    PutInterface(out, 1, static_cast<uint8_t>(endpoints.size()));
    for (const EndpointSpec& endpoint : endpoints) {
        out.insert(out.end(),
                   {static_cast<uint8_t>(kEndpointDescriptorSize), USB_ENDPOINT_DESCRIPTOR_TYPE,
                    endpoint.address, endpoint.attributes});
        PutWord(out, endpoint.max_packet);
        out.push_back(endpoint.interval);
    }
    return out;
}

// Four bytes that list the single language 0x0409.
std::vector<uint8_t> BuildLanguageList() {
    std::vector<uint8_t> out = {4, USB_STRING_DESCRIPTOR_TYPE};
    PutWord(out, kLanguageEnglishUs);
    return out;
}

// Each char becomes one 16-bit unit with a zero high byte, so "abc" yields 2 + 2 * 3 = 8 bytes.
std::vector<uint8_t> BuildStringDescriptor(const std::string& text) {
    std::vector<uint8_t> out = {static_cast<uint8_t>(2 + 2 * text.size()),
                                USB_STRING_DESCRIPTOR_TYPE};
    for (char c : text) PutWord(out, static_cast<uint8_t>(c));
    return out;
}

// Skips the 2-byte header and turns each unit above 0x7F into '?'. A trailing odd byte is ignored.
std::string StringText(const std::vector<uint8_t>& descriptor) {
    std::string text;
    for (size_t i = 2; i + 1 < descriptor.size(); i += 2) {
        const uint16_t unit = WordAt(descriptor, i);
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return text;
}

}  // namespace receiver
