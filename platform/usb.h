// The USB bus contract: standard descriptors, URBs as the bus driver takes them
// through IOCTL_INTERNAL_USB_SUBMIT_URB, and the two USBD helper routines.
// Layouts are those of the 64-bit platform.
#pragma once

#include "platform/kernel.h"

#define IOCTL_INTERNAL_USB_SUBMIT_URB 0x220003

// ---------------------------------------------------------------- descriptors
#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
// These codes fill each descriptor's bDescriptorType byte, together with
// USB_DEVICE_DESCRIPTOR_TYPE. UsbBuildGetDescriptorRequest takes them as DescriptorType to say
// which kind of descriptor to fetch.
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05
#define USB_DEVICE_QUALIFIER_DESCRIPTOR_TYPE 0x06
#define USB_OTHER_SPEED_CONFIGURATION_DESCRIPTOR_TYPE 0x07

// The type masks apply to an endpoint descriptor's bmAttributes, whose low two bits give the
// transfer type: bmAttributes 0x02 masks to USB_ENDPOINT_TYPE_BULK and 0x03 to
// USB_ENDPOINT_TYPE_INTERRUPT.
#define USB_ENDPOINT_TYPE_MASK 0x03
#define USB_ENDPOINT_TYPE_CONTROL 0x00
#define USB_ENDPOINT_TYPE_ISOCHRONOUS 0x01
#define USB_ENDPOINT_TYPE_BULK 0x02
#define USB_ENDPOINT_TYPE_INTERRUPT 0x03
#define USB_ENDPOINT_DIRECTION_MASK 0x80
// Takes bEndpointAddress and yields the raw bit, not 1: address 0x81 gives 0x80 and address 0x02
// gives 0, so test the result for non-zero rather than comparing it with 1.
#define USB_ENDPOINT_DIRECTION_IN(addr) ((addr) & USB_ENDPOINT_DIRECTION_MASK)

#pragma pack(push, 1)
// Byte-packed, like every descriptor up to the pop, so each struct's size and field offsets equal
// the bytes on the wire; the device descriptor's 18 bytes are pinned by a check at the end of the
// header.
typedef struct _USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

// wTotalLength counts this descriptor and every interface, endpoint and other descriptor that
// follows it in the configuration block, so it is the size of the whole block. bLength counts only
// these 9 packed bytes.
typedef struct _USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    UCHAR MaxPower;
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

typedef struct _USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

// Packed this is 7 bytes; without packing, sizeof would be 8 and no longer match what the device
// sends.
typedef struct _USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;

// bString runs past its declared single element: the string holds (bLength - 2) / 2 UTF-16 units
// with no terminating zero, so bLength 10 carries 4 characters.
typedef struct _USB_STRING_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    WCHAR bString[1];
} USB_STRING_DESCRIPTOR, *PUSB_STRING_DESCRIPTOR;

typedef struct _USB_DEVICE_QUALIFIER_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    UCHAR bNumConfigurations;
    UCHAR bReserved;
} USB_DEVICE_QUALIFIER_DESCRIPTOR;

// Just the two bytes every descriptor starts with, which lets a walk over a configuration block
// read the type and step forward by bLength without knowing which descriptor comes next.
typedef struct _USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
} USB_COMMON_DESCRIPTOR, *PUSB_COMMON_DESCRIPTOR;
#pragma pack(pop)

// ---------------------------------------------------------------- URBs
typedef LONG USBD_STATUS;
// Opaque values the bus driver fills in, such as PipeHandle in each USBD_PIPE_INFORMATION; callers
// only pass them back.
typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

// Status values are split by their top two bits. USBD_SUCCESS counts pending as success because
// 0x40000000 is non-negative. USBD_PENDING shifts right by 30, so 0x40000000 gives 1, 0xC0000004
// gives 3 and 0x80000200 gives 2. USBD_ERROR holds for both of the last two.
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
#define USBD_PENDING(Status) ((ULONG)(Status) >> 30 == 1)
#define USBD_ERROR(Status) ((USBD_STATUS)(Status) < 0)

#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_INVALID_PIPE_HANDLE ((USBD_STATUS)0x80000600L)
#define USBD_STATUS_ERROR_SHORT_TRANSFER ((USBD_STATUS)0x80000900L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0xC0010000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ((USBD_STATUS)0xC0020000L)

// Stored in Hdr.Function. The bus driver reads the rest of the URB as the union member this code
// implies, for instance the pipe request for both abort and reset.
#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_RESET_PIPE 0x001E

// TransferFlags bits. OUT is simply the absence of the IN bit, and the others are OR'd in, so an
// IN transfer that may end early carries 1 | 2 = 3.
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_SHORT_TRANSFER_OK 2
#define USBD_START_ISO_TRANSFER_ASAP 4

#define USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE 0xFFFFFFFF

typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt
} USBD_PIPE_TYPE;

// Filled per endpoint. On 64-bit the layout is 2 + 1 + 1 bytes, a 4-byte enum, an 8-byte handle
// and two ULONGs, which gives 24 bytes.
typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

typedef struct _USBD_INTERFACE_INFORMATION {
    USHORT Length;  // bytes, the pipe list included
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

// Pipes[1] already counts one pipe, so one is taken back out: three endpoints give 48 + 3 * 24 -
// 24 = 96 bytes, the value for Length.
#define GET_USBD_INTERFACE_SIZE(numEndpoints)  \
    (sizeof(USBD_INTERFACE_INFORMATION) +      \
     (sizeof(USBD_PIPE_INFORMATION) * (numEndpoints)) - sizeof(USBD_PIPE_INFORMATION))

// Pairs an interface descriptor inside the configuration block with the interface information that
// USBD_CreateConfigurationRequestEx sets up for it. Interface points into that URB and is valid
// only while the URB is allocated.
typedef struct _USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

// Offset places this packet's data within the URB's transfer buffer. Length and Status come back
// per packet, so each packet's result is reported separately.
typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
    ULONG Offset;
    ULONG Length;  // filled in by the bus driver on completion
    USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;

// Common to every URB: Length is the whole URB's size in bytes and Status is the bus driver's
// result. The 8-byte device handle is 8-aligned, so 2 + 2 + 4, then 8, then 4 plus 4 bytes of
// padding give 24.
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Eight pointers, 64 bytes on 64-bit, reserved for the host controller.
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

// Interface is the first of a run of interface entries, each Length bytes long, placed inside the
// same allocation, so a select-configuration URB is larger than this struct.
struct _URB_SELECT_CONFIGURATION {
    struct _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

// Serves both URB_FUNCTION_ABORT_PIPE and URB_FUNCTION_RESET_PIPE; Hdr.Function tells them apart.
// The layout is 24 + 8 + 4 bytes plus 4 of padding, which gives 40 bytes.
struct _URB_PIPE_REQUEST {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

// The data goes through TransferBuffer or TransferBufferMDL. The size is 24 + 8 + 4 + 4 + 8 + 8 +
// 8 + 64 = 128 bytes.
struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
};

// Same head as the bulk URB; the three ULONGs put IsoPacket at 128 + 12 = 140. IsoPacket[1] is the
// first of NumberOfPackets descriptors that continue within the allocation.
struct _URB_ISOCH_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

// Keeps the transfer fields at the bulk URB's offsets; the trailing 2 + 1 + 1 + 2 + 2 bytes bring
// it to 136.
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    union _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

// Every member starts with _URB_HEADER, so UrbHeader.Function can be read before knowing which
// member a URB holds.
typedef union _URB {
    struct _URB_HEADER UrbHeader;
    struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    struct _URB_PIPE_REQUEST UrbPipeRequest;
    struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    struct _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
} URB, *PURB;

// Size of an isochronous URB for n packets, one of them already counted in IsoPacket[1]. sizeof is
// 140 + 12 = 152, so 513 packets take 152 + 512 * 12 = 6296 bytes.
#define GET_ISO_URB_SIZE(n) \
    (sizeof(struct _URB_ISOCH_TRANSFER) + sizeof(USBD_ISO_PACKET_DESCRIPTOR) * ((n) - 1))

// The platform's UsbBuildGetDescriptorRequest.
inline VOID UsbBuildGetDescriptorRequest(PURB Urb, USHORT Length, UCHAR DescriptorType,
                                         UCHAR Index, USHORT LanguageId, PVOID TransferBuffer,
                                         PMDL TransferBufferMDL, ULONG TransferBufferLength,
                                         PURB Link) {
    // Sets only these fields; Status, UsbdFlags, the reserved words and hca keep whatever the URB
    // already held. Length is the URB's own size in bytes, not the transfer's.
    Urb->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    Urb->UrbHeader.Length = Length;
    Urb->UrbControlDescriptorRequest.TransferBufferLength = TransferBufferLength;
    Urb->UrbControlDescriptorRequest.TransferBufferMDL = TransferBufferMDL;
    Urb->UrbControlDescriptorRequest.TransferBuffer = TransferBuffer;
    Urb->UrbControlDescriptorRequest.DescriptorType = DescriptorType;
    Urb->UrbControlDescriptorRequest.Index = Index;
    Urb->UrbControlDescriptorRequest.LanguageId = LanguageId;
    Urb->UrbControlDescriptorRequest.UrbLink = Link;
}

extern "C" {

// Finds the first interface descriptor at or after StartPosition that matches
// every criterion not given as -1.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol);

// Builds a select-configuration URB in pool memory that the caller frees with
// ExFreePool; fills each list entry's Interface to point into it.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

}  // extern "C"

// These checks pin the 64-bit layouts the bus driver expects: a field change that moves an offset
// or a size stops compilation here.
static_assert(sizeof(struct _URB_HEADER) == 24, "URB header layout");
static_assert(sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) == 128, "bulk URB layout");
static_assert(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) == 136, "descriptor URB layout");
static_assert(sizeof(struct _URB_PIPE_REQUEST) == 40, "pipe URB layout");
static_assert(offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket) == 140, "isoch URB layout");
static_assert(GET_ISO_URB_SIZE(513) == 6296, "isoch URB of 512 packets and a spare");
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24, "pipe information layout");
static_assert(sizeof(USBD_INTERFACE_INFORMATION) == 48, "interface information layout");
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18, "device descriptor layout");
