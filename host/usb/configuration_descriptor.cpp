/*
 * Walks a configuration descriptor held in the caller's memory without reading past wTotalLength.
 * IsWellFormedConfiguration checks the whole chain in one pass. FindInterfaceDescriptor steps
 * through it with Next, which only checks that the following two-byte common header still fits,
 * and Fits, which rejects a descriptor shorter than that header or running past the end.
 * FindInterface builds on FindInterfaceDescriptor to find one interface and then gathers the
 * endpoint descriptors that follow it. Matches lets -1 stand for any value.
 */
#include "host/usb/configuration_descriptor.h"

namespace host::usb {

namespace {

// One past the last byte wTotalLength covers; callers only compare against it and never read
// through it.
const uint8_t* EndOf(const USB_CONFIGURATION_DESCRIPTOR* configuration) {
    return reinterpret_cast<const uint8_t*>(configuration) + configuration->wTotalLength;
}

// The descriptor after `at`, or null when `at` is the last one that fits.
const USB_COMMON_DESCRIPTOR* Next(const uint8_t* at, const uint8_t* end) {
    const auto* common = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(at);
    // A bLength below the common header would let the walk stand still (bLength 0) or step inside
    // a header, so the walk ends here.
    if (common->bLength < sizeof(USB_COMMON_DESCRIPTOR)) return nullptr;
    const uint8_t* next = at + common->bLength;
    // Only the next header is checked here; its full length is left to Fits. Example: end = at+20
    // and bLength 18 gives next = at+18 and 18+2 <= 20, so it is returned; bLength 19 gives 19+2 >
    // 20, so it is null.
    if (next + sizeof(USB_COMMON_DESCRIPTOR) > end) return nullptr;
    return reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(next);
}

bool Fits(const USB_COMMON_DESCRIPTOR* descriptor, const uint8_t* end) {
    return descriptor->bLength >= sizeof(USB_COMMON_DESCRIPTOR) &&
           reinterpret_cast<const uint8_t*>(descriptor) + descriptor->bLength <= end;
}

// A LONG criterion of -1 matches every byte value; any other value must equal it exactly.
bool Matches(LONG wanted, uint8_t value) {
    return wanted == -1 || wanted == value;
}

}  // namespace

bool IsWellFormedConfiguration(const USB_CONFIGURATION_DESCRIPTOR* configuration) {
    if (configuration == nullptr) return false;
    if (configuration->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE) return false;
    if (configuration->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return false;
    // wTotalLength must at least cover the configuration header itself.
    if (configuration->wTotalLength < configuration->bLength) return false;
    const uint8_t* end = EndOf(configuration);
    const uint8_t* at = reinterpret_cast<const uint8_t*>(configuration);
    while (at < end) {
        const auto* common = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(at);
        // The header is checked before bLength is read, so a stray single byte at the end makes
        // the whole descriptor malformed.
        if (at + sizeof(USB_COMMON_DESCRIPTOR) > end || !Fits(common, end)) return false;
        // Interface and endpoint descriptors must be at their full struct size, because later
        // readers cast them and read every field.
        if (common->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE &&
            common->bLength < sizeof(USB_INTERFACE_DESCRIPTOR))
            return false;
        if (common->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE &&
            common->bLength < sizeof(USB_ENDPOINT_DESCRIPTOR))
            return false;
        // Fits guaranteed bLength >= 2, so each pass moves forward and the loop ends exactly at
        // end or returns false.
        at += common->bLength;
    }
    return true;
}

const USB_INTERFACE_DESCRIPTOR* FindInterfaceDescriptor(
    const USB_CONFIGURATION_DESCRIPTOR* configuration, const void* start, LONG number,
    LONG alternate, LONG interface_class, LONG subclass, LONG protocol) {
    if (configuration == nullptr) return nullptr;
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(configuration);
    const uint8_t* end = EndOf(configuration);
    // A null start begins at the configuration header, which is not an interface and is skipped. A
    // start equal to an earlier match returns that same match again.
    const uint8_t* at = start != nullptr ? static_cast<const uint8_t*>(start) : begin;
    if (at < begin || at + sizeof(USB_COMMON_DESCRIPTOR) > end) return nullptr;
    for (const auto* common = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(at); common != nullptr;
         common = Next(reinterpret_cast<const uint8_t*>(common), end)) {
        // A descriptor whose length runs past the end stops the search with no match, rather than
        // being skipped.
        if (!Fits(common, end)) return nullptr;
        if (common->bDescriptorType != USB_INTERFACE_DESCRIPTOR_TYPE ||
            common->bLength < sizeof(USB_INTERFACE_DESCRIPTOR))
            continue;
        const auto* interface = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(common);
        if (Matches(number, interface->bInterfaceNumber) &&
            Matches(alternate, interface->bAlternateSetting) &&
            Matches(interface_class, interface->bInterfaceClass) &&
            Matches(subclass, interface->bInterfaceSubClass) &&
            Matches(protocol, interface->bInterfaceProtocol))
            return interface;
    }
    return nullptr;
}

bool FindInterface(const USB_CONFIGURATION_DESCRIPTOR* configuration, uint8_t number,
                   uint8_t alternate, InterfaceInfo* out) {
    const USB_INTERFACE_DESCRIPTOR* interface =
        FindInterfaceDescriptor(configuration, nullptr, number, alternate, -1, -1, -1);
    if (interface == nullptr) return false;
    const uint8_t* end = EndOf(configuration);
    out->descriptor = interface;
    out->endpoints.clear();
    // The walk begins with the descriptor right after the interface.
    for (const USB_COMMON_DESCRIPTOR* common =
             Next(reinterpret_cast<const uint8_t*>(interface), end);
         common != nullptr && Fits(common, end);
         common = Next(reinterpret_cast<const uint8_t*>(common), end)) {
        // The next interface descriptor ends the list, even when it is only another alternate
        // setting of the same interface.
        if (common->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE) break;
        // Class-specific descriptors between endpoints are skipped.
        if (common->bDescriptorType != USB_ENDPOINT_DESCRIPTOR_TYPE ||
            common->bLength < sizeof(USB_ENDPOINT_DESCRIPTOR))
            continue;
        const auto* endpoint = reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(common);
        EndpointInfo info;
        info.address = endpoint->bEndpointAddress;
        info.type = static_cast<USBD_PIPE_TYPE>(endpoint->bmAttributes & USB_ENDPOINT_TYPE_MASK);
        // Bits 11 and 12 count extra high-bandwidth transactions, not bytes.
        info.max_packet = static_cast<uint16_t>(endpoint->wMaxPacketSize & 0x07FF);
        info.interval = endpoint->bInterval;
        out->endpoints.push_back(info);
    }
    // A truncated or inconsistent descriptor yields false, but out still holds the interface and
    // the endpoints that were found.
    return out->endpoints.size() == interface->bNumEndpoints;
}

}  // namespace host::usb
