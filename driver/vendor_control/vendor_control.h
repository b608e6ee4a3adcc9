// The vendor's private property set on the tuner filter: direct access to
// the bridge (raw commands, I2C, the message channel), a tune, the PID
// filter, the queue of code reports, a signal summary and a few stored
// settings. Every property's data is a VendorBuffer: a 32-bit word at offset
// 0 (a length, a check value or a selector) and the payload from offset 4.
#pragma once

#include "platform/ks.h"

// {DD26211E-88D1-44F9-B0E1-E3198532F60D}
inline constexpr GUID KSPROPSETID_VendorControl = {
    0xDD26211E, 0x88D1, 0x44F9, {0xB0, 0xE1, 0xE3, 0x19, 0x85, 0x32, 0xF6, 0x0D}};

enum : ULONG {
    VendorIdDeviceInformation = 0,
    VendorIdCodeReport = 1,
    VendorIdPidFilter = 2,
    VendorIdReserved = 3,
    VendorIdI2c = 4,
    VendorIdSetting5 = 5,
    VendorIdSetting6 = 6,
    VendorIdSetting7 = 7,
    VendorIdSetting8 = 8,
    VendorIdTune = 9,
    VendorIdSignalStatus = 10,
    VendorIdMessage = 11,
    VendorIdRawCommand = 12,
    VendorIdTuningValues = 13,
    VendorIdMessageAlternate = 14,
    VendorIdSerialise = 15,
    VendorIdSerialiseAlternate = 16,
    kVendorPropertyCount = 17,
};

// The declared minimum of both the request and the data, by property: a word
// and 512 payload bytes; a message (selector, length, 1024 bytes); and a
// 12-byte header with 16384 bytes.
constexpr ULONG kVendorBufferBytes = 516;
constexpr ULONG kVendorMessageBufferBytes = 1032;
constexpr ULONG kVendorLargeBufferBytes = 16396;

extern const KSPROPERTY_SET VendorControlPropertySets[1];

// The handlers, by the property they serve. Each takes the request, its
// property header and its data buffer, as the platform's property dispatch
// passes them.
NTSTATUS AcceptVendorSet(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS GetVendorDeviceInformation(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS GetVendorSignalStatus(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS GetVendorCodeReport(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS ClearVendorCodeReports(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SetVendorPidFilter(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS GetVendorI2cResult(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SetVendorI2c(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SetVendorSetting5(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SetVendorSetting6(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SetVendorSetting7(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SetVendorSetting8(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SetVendorTune(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SetVendorTuningValues(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS ReceiveVendorMessage(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SendVendorMessage(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SendVendorRawCommand(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS SerialiseVendorRequest(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
