// The standard descriptors a device persona presents, and how it answers the
// host's GET_DESCRIPTOR requests with them at the speed it is attached at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/usb/usb_device_model.h"

namespace receiver {

struct DescriptorSet {
    std::vector<uint8_t> device;     // 18 bytes
    std::vector<uint8_t> qualifier;  // 10 bytes
    // The whole configuration (interfaces and endpoints included) as it reads at
    // high speed and at full speed; the full-speed one is kept with the
    // other-speed type (7) as it sits in a descriptor block.
    std::vector<uint8_t> high_speed_configuration;
    std::vector<uint8_t> full_speed_configuration;
    std::vector<std::vector<uint8_t>> strings;  // index order; 0 is the language list
};

uint16_t VendorId(const DescriptorSet& set);
uint16_t ProductId(const DescriptorSet& set);

// The answer to GET_DESCRIPTOR (the whole descriptor: the bus cuts it to the
// request's length). A configured device reports the configuration of its
// current speed with type 2, and the other speed's as the other-speed
// configuration. False stalls the request (no such descriptor).
bool AnswerGetDescriptor(const DescriptorSet& set, host::usb::BusSpeed speed, uint8_t type,
                         uint8_t index, std::vector<uint8_t>* out);

// Building blocks for the descriptor sets held in a chip's ROM.
struct EndpointSpec {
    uint8_t address;
    uint8_t attributes;  // transfer type
    uint16_t max_packet;
    uint8_t interval;
};

// The endpoint with this address in the configuration the set presents at the
// given speed, if it has one.
std::optional<EndpointSpec> FindEndpoint(const DescriptorSet& set, host::usb::BusSpeed speed,
                                         uint8_t address);

struct DeviceIdentity {
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t bcd_device;
};

std::vector<uint8_t> BuildDeviceDescriptor(const DeviceIdentity& identity, uint8_t serial_index);
std::vector<uint8_t> BuildDeviceQualifier();
// One configuration with interface 0: alternate setting 0 without endpoints and
// alternate setting 1 (vendor specific) with the given endpoints.
std::vector<uint8_t> BuildConfiguration(uint8_t descriptor_type,
                                        const std::vector<EndpointSpec>& endpoints);
std::vector<uint8_t> BuildLanguageList();
std::vector<uint8_t> BuildStringDescriptor(const std::string& text);

// The text of a string descriptor (UTF-16LE, ASCII only), for descriptions.
std::string StringText(const std::vector<uint8_t>& descriptor);

}  // namespace receiver
