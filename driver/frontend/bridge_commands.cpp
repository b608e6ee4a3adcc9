// The command exchanges with the bridge firmware: one command written on the
// command pipe, then (for most commands) one response read from the response
// pipe. Register and I2C commands share RegisterCommandBuffer.
#include "driver/frontend/bridge_commands.h"

#include "driver/device/device_context.h"
#include "driver/usb/usb_bridge.h"

namespace {

constexpr ULONG kShortResponseLength = 4;
constexpr ULONG kDemodCommandLength = 5;
constexpr ULONG kDemodReadResponseLength = 5;
constexpr UCHAR kDemodCommandArgs = 0x03;
constexpr UCHAR kDemodReadArgs = 0x02;
// The bridge protocol's constant third byte of every demodulator command.
constexpr UCHAR kDemodBusSelector = 0x02;
constexpr ULONG kI2cHeaderLength = 3;
constexpr ULONG kMaxI2cData = sizeof(FrontEnd::RegisterCommandBuffer) - kI2cHeaderLength;
constexpr UCHAR kI2cReadArgs = 0x03;
constexpr UCHAR kTunerRomDataRegister = 0x10;
constexpr ULONG kRomReadCommandLength = 5;
constexpr ULONG kRomReadResponseLength = 2;

UsbBridge* BridgeOf(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    return context ? context->Bridge : nullptr;
}

// A value read must come from the response itself: with fewer than two bytes
// received, byte 1 would still hold the command that was sent.
constexpr ULONG kValueResponseMinimum = 2;

}  // namespace

ULONG BridgeSendCommand(const UCHAR* Buffer, ULONG Length, PKSDEVICE Device) {
    UsbBridge* bridge = BridgeOf(Device);
    if (!bridge) return 0;
    ULONG transferred = 0;
    NTSTATUS status =
        BulkTransfer(bridge, kCommandPipe, FALSE, const_cast<UCHAR*>(Buffer), Length, &transferred);
    return NT_SUCCESS(status) ? Length : 0;
}

ULONG BridgeReadResponse(UCHAR* Buffer, ULONG Length, PKSDEVICE Device) {
    UsbBridge* bridge = BridgeOf(Device);
    if (!bridge) return 0;
    ULONG transferred = 0;
    NTSTATUS status = BulkTransfer(bridge, kResponsePipe, TRUE, Buffer, Length, &transferred);
    return NT_SUCCESS(status) ? transferred : 0;
}

BOOLEAN BridgeReadAck(VOID) {
    return BridgeReadResponse(g_FrontEnd.RegisterCommandBuffer, kAckLength,
                              g_FrontEnd.CurrentDevice) != 0;
}

BOOLEAN BridgeI2cWrite(UCHAR Address, const UCHAR* Data, ULONG Count) {
    if (Count > kMaxI2cData || (Count && !Data)) return FALSE;
    PKSDEVICE device = g_FrontEnd.CurrentDevice;
    UCHAR* packet = g_FrontEnd.RegisterCommandBuffer;
    packet[0] = BridgeCmdI2cWrite;
    packet[1] = static_cast<UCHAR>(Count + 1);
    packet[2] = Address;
    if (Count) RtlMoveMemory(packet + kI2cHeaderLength, Data, Count);
    if (!BridgeSendCommand(packet, Count + kI2cHeaderLength, device)) return FALSE;
    return BridgeReadResponse(packet, kShortResponseLength, device) != 0;
}

FeStatus DemodWriteRegister(UCHAR Register, UCHAR Value) {
    PKSDEVICE device = g_FrontEnd.CurrentDevice;
    UCHAR* packet = g_FrontEnd.RegisterCommandBuffer;
    packet[0] = BridgeCmdDemodWrite;
    packet[1] = kDemodCommandArgs;
    packet[2] = kDemodBusSelector;
    packet[3] = Register;
    packet[4] = Value;
    if (!BridgeSendCommand(packet, kDemodCommandLength, device)) return FeWriteFailed;
    if (!BridgeReadResponse(packet, kShortResponseLength, device)) return FeWriteFailed;
    return FeOk;
}

FeStatus DemodReadRegister(UCHAR Register, UCHAR* Value) {
    PKSDEVICE device = g_FrontEnd.CurrentDevice;
    UCHAR* packet = g_FrontEnd.RegisterCommandBuffer;
    // Byte 4 is not significant to the firmware but the command is always 5 bytes.
    packet[0] = BridgeCmdDemodRead;
    packet[1] = kDemodReadArgs;
    packet[2] = kDemodBusSelector;
    packet[3] = Register;
    if (!BridgeSendCommand(packet, kDemodCommandLength, device)) return FeReadFailed;
    if (BridgeReadResponse(packet, kDemodReadResponseLength, device) < kValueResponseMinimum)
        return FeReadFailed;
    *Value = packet[1];
    return FeOk;
}

// Sequences built from these two never stop on a failed access, so both
// always report FeOk.
FeStatus DemodSetBits(UCHAR Register, UCHAR Mask) {
    UCHAR value = 0;
    if (DemodReadRegister(Register, &value) == FeOk)
        DemodWriteRegister(Register, static_cast<UCHAR>(value | Mask));
    return FeOk;
}

FeStatus DemodClearBits(UCHAR Register, UCHAR Mask) {
    UCHAR value = 0;
    if (DemodReadRegister(Register, &value) == FeOk)
        DemodWriteRegister(Register, static_cast<UCHAR>(value & ~Mask));
    return FeOk;
}

BOOLEAN TunerWriteRegisters(UCHAR FirstRegister, const UCHAR* Data, ULONG Count) {
    if (Count + 1 > kMaxI2cData || (Count && !Data)) return FALSE;
    UCHAR payload[kMaxI2cData];
    payload[0] = FirstRegister;
    if (Count) RtlCopyMemory(payload + 1, Data, Count);
    return BridgeI2cWrite(kTunerI2cAddress, payload, Count + 1);
}

ULONG TunerReadRomData(UCHAR* Value) {
    PKSDEVICE device = g_FrontEnd.CurrentDevice;
    UCHAR* packet = g_FrontEnd.RegisterCommandBuffer;
    packet[0] = BridgeCmdI2cRead;
    packet[1] = kI2cReadArgs;
    packet[2] = kTunerI2cAddress;
    packet[3] = kTunerRomDataRegister;
    packet[4] = 0x01;  // one byte
    if (!BridgeSendCommand(packet, kRomReadCommandLength, device)) return 0;
    if (BridgeReadResponse(packet, kRomReadResponseLength, device) < kValueResponseMinimum)
        return 0;
    *Value = packet[1];
    return 1;
}
