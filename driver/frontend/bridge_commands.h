// Command packets to the bridge firmware and their responses: demodulator
// registers, tuner I2C, the PID filter and the message channel.
#pragma once

#include "driver/frontend/front_end.h"

// Bridge command codes.
enum : UCHAR {
    BridgeCmdFirmwareChunk1 = 0x01,
    BridgeCmdFirmwareChunk2 = 0x02,
    BridgeCmdPidTable = 0x03,
    BridgeCmdI2cWrite = 0x04,
    BridgeCmdDemodWrite = 0x05,
    BridgeCmdPidApply = 0x06,
    BridgeCmdResume = 0x09,
    BridgeCmdFirmwareLast1 = 0x81,
    BridgeCmdFirmwareLast2 = 0x82,
    BridgeCmdI2cRead = 0x84,
    BridgeCmdDemodRead = 0x85,
    BridgeCmdStartFirmware = 0x8A,
    BridgeCmdMessageRead = 0xE5,
    BridgeCmdMessageFirst = 0xF1,
    BridgeCmdMessageContinue = 0xF2,
    BridgeCmdMessageFinal = 0xF3,
    BridgeCmdMessageSingle = 0xF4,
};

constexpr UCHAR kTunerI2cAddress = 0xC0;
constexpr ULONG kAckLength = 5;
constexpr ULONG kMaxPidTableEntries = 16;
constexpr ULONG kMaxMessageBytes = 1024;
// The message selector that resets the channel; it carries no data.
constexpr ULONG kMessageResetSelector = 0;

// The vendor message buffer: selector, length, data.
struct VendorMessage {
    ULONG Selector;
    ULONG Length;
    UCHAR Data[kMaxMessageBytes];
};
constexpr ULONG kMessageSelectorBytes = FIELD_OFFSET(VendorMessage, Length);
constexpr ULONG kMessageHeaderBytes = FIELD_OFFSET(VendorMessage, Data);

ULONG BridgeSendCommand(const UCHAR* Buffer, ULONG Length, PKSDEVICE Device);
ULONG BridgeReadResponse(UCHAR* Buffer, ULONG Length, PKSDEVICE Device);
BOOLEAN BridgeReadAck(VOID);
BOOLEAN BridgeI2cWrite(UCHAR Address, const UCHAR* Data, ULONG Count);

FeStatus DemodWriteRegister(UCHAR Register, UCHAR Value);
FeStatus DemodReadRegister(UCHAR Register, UCHAR* Value);
FeStatus DemodSetBits(UCHAR Register, UCHAR Mask);
FeStatus DemodClearBits(UCHAR Register, UCHAR Mask);

BOOLEAN TunerWriteRegisters(UCHAR FirstRegister, const UCHAR* Data, ULONG Count);
ULONG TunerReadRomData(UCHAR* Value);

BOOLEAN BridgeSetPidFilter(const USHORT* Pids, ULONG Count, ULONG Mode);

VOID MessageSend(VendorMessage* Message);
// Returns the bytes of the buffer it wrote, from its start: the selector
// alone when the first poll could not be sent, else the header and the data.
ULONG MessageReceive(VendorMessage* Message);
