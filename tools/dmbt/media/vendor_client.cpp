/*
 * Builds the vendor property requests and their data buffers. VendorPropertyBytes sizes both: 1032
 * bytes for the two message properties and 516 for every other. Send stamps a KSPROPERTY header
 * into a zeroed request and hands it and the VendorBuffer to the filter; Get and Set differ only
 * in the flag.
 */
#include "tools/dmbt/media/vendor_client.h"

#include <cstring>

namespace dmbt {

namespace {

// A word and 512 payload bytes; a message (selector, length, 1024 bytes).
constexpr ULONG kVendorBufferBytes = 516;
constexpr ULONG kVendorMessageBufferBytes = 1032;
// A property that is sized like kVendorMessage.
constexpr ULONG kVendorMessageAlternate = 14;

}  // namespace

ULONG VendorPropertyBytes(ULONG property) {
    if (property == kVendorMessage || property == kVendorMessageAlternate)
        return kVendorMessageBufferBytes;
    return kVendorBufferBytes;
}

VendorBuffer::VendorBuffer(ULONG property) : bytes_(VendorPropertyBytes(property), 0) {}

uint32_t VendorBuffer::Word(size_t offset) const {
    uint32_t value = 0;
    // at() on the word's last byte throws std::out_of_range before any copy when offset + 4
    // exceeds the buffer; the pointer then steps back to offset.
    std::memcpy(&value, &bytes_.at(offset + sizeof value - 1) - (sizeof value - 1), sizeof value);
    return value;
}

void VendorBuffer::PutWord(size_t offset, uint32_t value) {
    std::memcpy(&bytes_.at(offset + sizeof value - 1) - (sizeof value - 1), &value, sizeof value);
}

host::ks::IoResult VendorClient::Get(ULONG property, VendorBuffer& data) const {
    return Send(property, KSPROPERTY_TYPE_GET, data);
}

host::ks::IoResult VendorClient::Set(ULONG property, VendorBuffer& data) const {
    return Send(property, KSPROPERTY_TYPE_SET, data);
}

host::ks::IoResult VendorClient::Send(ULONG property, ULONG flags, VendorBuffer& data) const {
    std::vector<uint8_t> request(VendorPropertyBytes(property), 0);
    KSPROPERTY header{};
    header.Set = kVendorControlSet;
    header.Id = property;
    header.Flags = flags;
    std::memcpy(request.data(), &header, sizeof header);
    // The VendorBuffer itself is the data buffer, so a Get's reply lands in it in place.
    return filter_.Request(IOCTL_KS_PROPERTY, request.data(), static_cast<ULONG>(request.size()),
                           data.bytes().data(), static_cast<ULONG>(data.size()));
}

}  // namespace dmbt
