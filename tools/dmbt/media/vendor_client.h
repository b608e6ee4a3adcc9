// The vendor's control application as it talks to the tuner filter: the
// properties of its private set, each with a request padded to the
// property's declared size and a VendorBuffer as data (a 32-bit word at
// offset 0, the payload from offset 4).
#pragma once

#include <cstdint>
#include <vector>

#include "host/graph/graph.h"

namespace dmbt {

// The application's own declaration of the set.
inline constexpr GUID kVendorControlSet = {
    0xDD26211E, 0x88D1, 0x44F9, {0xB0, 0xE1, 0xE3, 0x19, 0x85, 0x32, 0xF6, 0x0D}};

enum VendorProperty : ULONG {
    kVendorDeviceInformation = 0,
    kVendorCodeReport = 1,
    kVendorPidFilter = 2,
    kVendorI2c = 4,
    kVendorTune = 9,
    kVendorSignalStatus = 10,
    kVendorMessage = 11,
    kVendorRawCommand = 12,
};

// A VendorBuffer of the size the property declares.
class VendorBuffer {
  public:
    explicit VendorBuffer(ULONG property);
    uint32_t Word(size_t offset) const;
    void PutWord(size_t offset, uint32_t value);
    uint8_t Byte(size_t offset) const { return bytes_.at(offset); }
    void PutByte(size_t offset, uint8_t value) { bytes_.at(offset) = value; }
    size_t size() const { return bytes_.size(); }
    std::vector<uint8_t>& bytes() { return bytes_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// The declared size of a property's request and data.
ULONG VendorPropertyBytes(ULONG property);

class VendorClient {
  public:
    explicit VendorClient(const host::ks::FilterHandle& filter) : filter_(filter) {}
    host::ks::IoResult Get(ULONG property, VendorBuffer& data) const;
    host::ks::IoResult Set(ULONG property, VendorBuffer& data) const;

  private:
    host::ks::IoResult Send(ULONG property, ULONG flags, VendorBuffer& data) const;
    const host::ks::FilterHandle& filter_;
};

}  // namespace dmbt
