// The vendor I2C pass-through: a write or a read of the bridge's first bus,
// built in the front end's FirmwareCommandBuffer and always sent as a full
// 64-byte packet. A read's request, with the bytes that came back, is kept
// as the I2C result that the get returns.
#include "driver/frontend/bridge_commands.h"
#include "driver/usb/usb_bridge.h"
#include "driver/vendor_control/vendor_control.h"
#include "driver/vendor_control/vendor_request.h"

namespace {

constexpr ULONG kI2cRequestBytes = kI2cResultBytes;
constexpr ULONG kPayloadOffset = 4;
constexpr ULONG kOperationOffset = 4;
constexpr ULONG kAddressOffset = 8;
constexpr ULONG kRegisterOffset = 12;
constexpr ULONG kCountOffset = 16;
constexpr ULONG kDataOffset = 20;
constexpr ULONG kWriteOperation = 1;

constexpr ULONG kPacketBytes = sizeof(FrontEnd::FirmwareCommandBuffer);
// Code, count, address and register come before the data of a write.
constexpr ULONG kWriteHeaderBytes = 4;
constexpr ULONG kMaxWriteCount = kPacketBytes - kWriteHeaderBytes;
// A read's answer is a status byte and the data, in the same buffer.
constexpr ULONG kMaxReadCount = kPacketBytes - 1;
constexpr UCHAR kReadArguments = 0x03;
constexpr ULONG kWriteResponseBytes = 4;
// Gives the chip time to take a write before the next command.
constexpr ULONG kWriteSettleMs = 20;

// ExchangeLock held.
VOID WriteI2c(PKSDEVICE Device, UCHAR Address, UCHAR Register, const UCHAR* Data, ULONG Count) {
    UCHAR* packet = g_FrontEnd.FirmwareCommandBuffer;
    RtlZeroMemory(packet, kPacketBytes);
    packet[0] = BridgeCmdI2cWrite;
    packet[1] = static_cast<UCHAR>(Count + 2);
    packet[2] = Address;
    packet[3] = Register;
    RtlCopyMemory(packet + kWriteHeaderBytes, Data, Count);
    if (BridgeSendCommand(packet, kPacketBytes, Device))
        BridgeReadResponse(packet, kWriteResponseBytes, Device);
}

// ExchangeLock held. Only the data bytes that arrived replace the caller's.
VOID ReadI2c(PKSDEVICE Device, UCHAR Address, UCHAR Register, UCHAR* Data, ULONG Count) {
    UCHAR* packet = g_FrontEnd.FirmwareCommandBuffer;
    RtlZeroMemory(packet, kPacketBytes);
    packet[0] = BridgeCmdI2cRead;
    packet[1] = kReadArguments;
    packet[2] = Address;
    packet[3] = Register;
    packet[4] = static_cast<UCHAR>(Count);
    if (!BridgeSendCommand(packet, kPacketBytes, Device)) return;
    ULONG received = BridgeReadResponse(packet, Count + 1, Device);
    if (received == 0) return;
    ULONG arrived = received - 1 < Count ? received - 1 : Count;
    RtlCopyMemory(Data, packet + 1, arrived);
}

}  // namespace

// Counts that the 64-byte packet cannot carry are refused before anything
// is sent.
NTSTATUS SetVendorI2c(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    if (VendorWord(vendor, 0) != kI2cRequestBytes) return STATUS_UNSUCCESSFUL;
    bool write = VendorWord(vendor, kOperationOffset) == kWriteOperation;
    UCHAR address = static_cast<UCHAR>(VendorWord(vendor, kAddressOffset));
    UCHAR reg = static_cast<UCHAR>(VendorWord(vendor, kRegisterOffset));
    ULONG count = VendorWord(vendor, kCountOffset);
    if (count > (write ? kMaxWriteCount : kMaxReadCount)) return STATUS_UNSUCCESSFUL;
    UCHAR* data = vendor.Buffer + kDataOffset;

    AcquireFrontEnd(vendor.Device);
    if (write) {
        WriteI2c(vendor.Device, address, reg, data, count);
        // Still under the lock: no other command reaches the bus meanwhile.
        SleepMs(kWriteSettleMs);
    } else {
        ReadI2c(vendor.Device, address, reg, data, count);
        RtlCopyMemory(g_FrontEnd.I2cResult, vendor.Buffer + kPayloadOffset, kI2cResultBytes);
    }
    ReleaseFrontEnd();
    return STATUS_SUCCESS;
}

NTSTATUS GetVendorI2cResult(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    // ExchangeLock alone: reading the result must not change the device that
    // later commands go to.
    KeWaitForSingleObject(&g_FrontEnd.ExchangeLock, Executive, KernelMode, FALSE, nullptr);
    RtlCopyMemory(vendor.Buffer + kPayloadOffset, g_FrontEnd.I2cResult, kI2cResultBytes);
    ReleaseFrontEnd();
    return ReturnVendorPayload(Irp, vendor, kI2cResultBytes);
}
