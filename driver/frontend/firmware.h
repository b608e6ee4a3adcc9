// The bridge firmware images built into the driver, and their download.
#pragma once

#include "platform/ks.h"

constexpr ULONG kDescriptorImageSize = 512;
constexpr ULONG kCodeImageSize = 3429;
// Second device descriptor's idVendor and idProduct inside the descriptor image.
constexpr ULONG kDescriptorImageIdentityOffset = 0x108;

// Image 1: written by the configuration step (identity bytes) before a download.
extern UCHAR DescriptorImage[kDescriptorImageSize];
// Image 2: the bridge's 8051 program.
extern const UCHAR CodeImage[kCodeImageSize];

// The firmware presents these identifiers once it runs.
VOID WriteFirmwareIdentity(USHORT Vendor, USHORT Product);

BOOLEAN DownloadFirmware(PKSDEVICE Device);
// DownloadFirmware under the front end's ExchangeLock, for callers that may
// overlap another receiver's exchanges (Start, resume).
BOOLEAN LoadFirmware(PKSDEVICE Device);
BOOLEAN SendFirmwareImage(PKSDEVICE Device, const char* Name, ULONG Part);
