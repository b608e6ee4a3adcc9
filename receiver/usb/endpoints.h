// The bridge's endpoint addresses, as its firmware (and boot loader) serve them.
#pragma once

#include <cstdint>

namespace receiver {

constexpr uint8_t kResponseEndpoint = 0x81;  // bulk IN: answers to commands
constexpr uint8_t kCommandEndpoint = 0x01;   // bulk OUT: command packets
constexpr uint8_t kStatusEndpoint = 0x8A;    // interrupt IN: status reports (firmware)
// Transport stream endpoints of the downloaded firmware (bulk at high speed,
// 0x87 isochronous at full speed) and of the ROM unit.
constexpr uint8_t kStreamEndpointVariant1 = 0x86;
constexpr uint8_t kStreamEndpointVariant2 = 0x88;
constexpr uint8_t kStreamEndpointIsochronous = 0x87;
constexpr uint8_t kRomUnitStreamEndpoint = 0x82;
// OUT endpoints the firmware declares but gives no job.
constexpr uint8_t kSpareOutEndpoint = 0x02;
constexpr uint8_t kSpareOutEndpoint2 = 0x0A;

}  // namespace receiver
