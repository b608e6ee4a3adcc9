// The vendor's control application as it talks to a filter: properties of
// KSPROPSETID_VendorControl whose request is the property header padded to
// the property's declared size, and whose data is a VendorBuffer (a 32-bit
// word at offset 0, the payload from offset 4).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/vendor_control/vendor_control.h"
#include "tests/e2e/stream/stream_fixture.h"

namespace e2e {

using Bytes = std::vector<uint8_t>;

// The declared minimum of a property's request and data.
inline ULONG VendorBytes(ULONG id) {
    if (id == VendorIdMessage || id == VendorIdMessageAlternate) return kVendorMessageBufferBytes;
    if (id == VendorIdSerialise || id == VendorIdSerialiseAlternate) return kVendorLargeBufferBytes;
    return kVendorBufferBytes;
}

inline void PutWord(Bytes& buffer, size_t offset, uint32_t value) {
    std::memcpy(buffer.data() + offset, &value, sizeof value);
}
inline uint32_t Word(const Bytes& buffer, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, buffer.data() + offset, sizeof value);
    return value;
}

// A zeroed VendorBuffer of the property's size with word 0 set.
inline Bytes VendorBuffer(ULONG id, uint32_t word0) {
    Bytes buffer(VendorBytes(id), 0);
    PutWord(buffer, 0, word0);
    return buffer;
}

class VendorFixture : public StreamFixture {
  protected:
    host::ks::IoResult Vendor(const host::ks::FilterHandle& filter, ULONG id, ULONG flags,
                              Bytes* data, ULONG request_bytes = 0) {
        Bytes request(request_bytes ? request_bytes : VendorBytes(id), 0);
        KSPROPERTY header{};
        header.Set = KSPROPSETID_VendorControl;
        header.Id = id;
        header.Flags = flags;
        std::memcpy(request.data(), &header, sizeof header);
        return filter.Request(IOCTL_KS_PROPERTY, request.data(), static_cast<ULONG>(request.size()),
                              data ? data->data() : nullptr,
                              data ? static_cast<ULONG>(data->size()) : 0);
    }
    host::ks::IoResult Get(ULONG id, Bytes* data) {
        return Vendor(filter_, id, KSPROPERTY_TYPE_GET, data);
    }
    host::ks::IoResult Set(ULONG id, Bytes* data) {
        return Vendor(filter_, id, KSPROPERTY_TYPE_SET, data);
    }
    NTSTATUS Set(ULONG id, Bytes data) { return Set(id, &data).status; }

    // The filter the application opened on the last unit plugged.
    void OpenVendorFilter() { filter_ = OpenFilter(); }
    void TearDown() override {
        filter_.Close();
        StreamFixture::TearDown();
    }

    host::ks::FilterHandle filter_;
};

}  // namespace e2e
