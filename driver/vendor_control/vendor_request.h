// What every vendor property handler starts from: the request's device and
// its VendorBuffer, checked to be there and to hold the property's declared
// minimum, and the buffer's 32-bit words.
#pragma once

#include "driver/device/device_context.h"

struct VendorRequest {
    PKSDEVICE Device;
    DeviceContext* Context;
    UCHAR* Buffer;
    ULONG Length;  // bytes in Buffer, at least the minimum asked for
};

// STATUS_SUCCESS and the request's device and buffer; STATUS_UNSUCCESSFUL
// when the request, its header or its data is missing, the data is shorter
// than MinimumBytes, or the request's filter has no device.
NTSTATUS OpenVendorRequest(PIRP Irp, PKSIDENTIFIER Request, PVOID Data, ULONG MinimumBytes,
                           VendorRequest* Out);

// Little-endian words at a byte offset of the buffer (a multiple of 4 that
// the caller knows to lie inside it).
ULONG VendorWord(const VendorRequest& Vendor, ULONG Offset);
VOID PutVendorWord(const VendorRequest& Vendor, ULONG Offset, ULONG Value);

// A get's answer: word 0 holds the payload length, and the bytes returned
// are that word and its payload.
NTSTATUS ReturnVendorPayload(PIRP Irp, const VendorRequest& Vendor, ULONG PayloadBytes);
