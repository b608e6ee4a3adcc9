// Reading a configuration descriptor that lies in the caller's memory: every
// walk stays inside wTotalLength and stops at a descriptor that claims no
// length, so a malformed descriptor cannot make the bus read past its end.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/usb.h"

namespace host::usb {

struct EndpointInfo {
    uint8_t address = 0;
    USBD_PIPE_TYPE type = UsbdPipeTypeBulk;
    uint16_t max_packet = 0;
    uint8_t interval = 0;
};

struct InterfaceInfo {
    const USB_INTERFACE_DESCRIPTOR* descriptor = nullptr;
    std::vector<EndpointInfo> endpoints;  // in descriptor order
};

// A configuration descriptor whose header and chain of descriptors all fit in
// wTotalLength, each interface and endpoint descriptor at its full size.
bool IsWellFormedConfiguration(const USB_CONFIGURATION_DESCRIPTOR* configuration);

// The first interface descriptor at or after `start` matching every criterion
// that is not -1, or null.
const USB_INTERFACE_DESCRIPTOR* FindInterfaceDescriptor(
    const USB_CONFIGURATION_DESCRIPTOR* configuration, const void* start, LONG number,
    LONG alternate, LONG interface_class, LONG subclass, LONG protocol);

// The interface with that number and alternate setting and the endpoint
// descriptors that follow it up to the next interface descriptor.
bool FindInterface(const USB_CONFIGURATION_DESCRIPTOR* configuration, uint8_t number,
                   uint8_t alternate, InterfaceInfo* out);

}  // namespace host::usb
