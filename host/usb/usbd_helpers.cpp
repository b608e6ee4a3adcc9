// USBD.SYS's two configuration helpers, as the driver calls them.
#include <cstring>

#include "host/host.h"
#include "host/kernel/pool.h"
#include "host/usb/configuration_descriptor.h"
#include "platform/usb.h"

namespace {

constexpr ULONG kUsbdTag = host::MakeTag("USBD");

}  // namespace

extern "C" {

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol) {
    // Forwards every filter to FindInterfaceDescriptor; the const_cast gives back the non-const
    // pointer type the USBD signature promises.
    return const_cast<PUSB_INTERFACE_DESCRIPTOR>(host::usb::FindInterfaceDescriptor(
        ConfigurationDescriptor, StartPosition, InterfaceNumber, AlternateSetting, InterfaceClass,
        InterfaceSubClass, InterfaceProtocol));
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
    // The caller's return address is handed to the pool as the allocation site, so the block is
    // charged to the driver's call rather than to this helper.
    const void* site = __builtin_return_address(0);
    if (ConfigurationDescriptor == nullptr || InterfaceList == nullptr) return nullptr;

    // The size is the fixed part of the select URB up to Interface, plus one interface information
    // block per list entry sized for its endpoints; the list ends at the first entry with a null
    // InterfaceDescriptor.
    size_t size = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    size_t entries = 0;
    for (; InterfaceList[entries].InterfaceDescriptor != nullptr; ++entries)
        size += GET_USBD_INTERFACE_SIZE(InterfaceList[entries].InterfaceDescriptor->bNumEndpoints);
    // The header's Length is 16 bits wide; a request that cannot say its own
    // size is not built.
    if (entries == 0 || size > 0xFFFF) return nullptr;

    void* block = host::Host::Current().pool().Allocate(NonPagedPool, size, kUsbdTag, site,
                                                        "USBD_CreateConfigurationRequestEx");
    if (block == nullptr) return nullptr;
    // Zeroing leaves every field not set below zero, pipe handles and the interface handle
    // included.
    std::memset(block, 0, size);

    PURB urb = static_cast<PURB>(block);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;

    // Interface blocks are packed back to back, each one advanced by its own Length, so entry i+1
    // starts right after entry i's pipes.
    uint8_t* at = reinterpret_cast<uint8_t*>(&urb->UrbSelectConfiguration.Interface);
    for (size_t i = 0; i < entries; ++i) {
        const USB_INTERFACE_DESCRIPTOR* descriptor = InterfaceList[i].InterfaceDescriptor;
        auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints));
        info->InterfaceNumber = descriptor->bInterfaceNumber;
        info->AlternateSetting = descriptor->bAlternateSetting;
        info->NumberOfPipes = descriptor->bNumEndpoints;
        // Each pipe only gets the default maximum transfer size; every other pipe field stays
        // zero.
        for (ULONG pipe = 0; pipe < descriptor->bNumEndpoints; ++pipe)
            info->Pipes[pipe].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        // The block's address is written back into the caller's list, so the caller can find each
        // interface's entry in the URB.
        InterfaceList[i].Interface = info;
        at += info->Length;
    }
    return urb;
}

}  // extern "C"
