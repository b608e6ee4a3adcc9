/*
 * Turns a vendor property request into a VendorRequest that the handlers then read and write
 * through. OpenVendorRequest must succeed first, because the word helpers index Buffer without
 * checking its length. Words are built byte by byte, so the data buffer needs no alignment.
 */
#include "driver/vendor_control/vendor_request.h"

#include "driver/support/request_buffers.h"
#include "driver/vendor_control/vendor_control.h"

namespace {

constexpr ULONG kWordBytes = sizeof(ULONG);

}  // namespace

NTSTATUS OpenVendorRequest(PIRP Irp, PKSIDENTIFIER Request, PVOID Data, ULONG MinimumBytes,
                           VendorRequest* Out) {
    if (!Irp || !Request || !Data) return STATUS_UNSUCCESSFUL;
    ULONG length = RequestOutputLength(Irp, Data);
    if (length < MinimumBytes) return STATUS_UNSUCCESSFUL;
    PKSFILTER filter = KsGetFilterFromIrp(Irp);
    // With no filter the device stays null; the request is refused only if the context check below
    // fails.
    PKSDEVICE device = filter ? KsGetDevice(filter) : nullptr;
    DeviceContext* context = GetDeviceContext(device);
    if (!context) return STATUS_UNSUCCESSFUL;
    Out->Device = device;
    Out->Context = context;
    Out->Buffer = static_cast<UCHAR*>(Data);
    Out->Length = length;
    return STATUS_SUCCESS;
}

ULONG VendorWord(const VendorRequest& Vendor, ULONG Offset) {
    const UCHAR* bytes = Vendor.Buffer + Offset;
    // Example: bytes 10 02 00 00 give 0x210, which is 528.
    return static_cast<ULONG>(bytes[0]) | static_cast<ULONG>(bytes[1]) << 8 |
           static_cast<ULONG>(bytes[2]) << 16 | static_cast<ULONG>(bytes[3]) << 24;
}

VOID PutVendorWord(const VendorRequest& Vendor, ULONG Offset, ULONG Value) {
    UCHAR* bytes = Vendor.Buffer + Offset;
    for (ULONG i = 0; i < kWordBytes; ++i) bytes[i] = static_cast<UCHAR>(Value >> (8 * i));
}

NTSTATUS ReturnVendorPayload(PIRP Irp, const VendorRequest& Vendor, ULONG PayloadBytes) {
    PutVendorWord(Vendor, 0, PayloadBytes);
    // Example: a 512-byte payload reports 516 bytes, the whole kVendorBufferBytes.
    Irp->IoStatus.Information = kWordBytes + PayloadBytes;
    return STATUS_SUCCESS;
}

// Sets of ids 0, 3 and 10 are accepted and change nothing.
NTSTATUS AcceptVendorSet(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    // The result is only the validation status; nothing is written to the buffer.
    return OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
}
