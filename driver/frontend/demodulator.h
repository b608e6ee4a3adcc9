// The demodulator's parameter block, initialisation and soft reset.
#pragma once

#include "driver/frontend/front_end.h"

constexpr UCHAR kParamUnchanged = 0xFF;
constexpr ULONG kDemodMicrocodeSize = 262;

// Each field maps to bits of one register; 0xFF leaves it unchanged (a 32-bit
// field when its first byte, the least significant, is 0xFF).
struct DemodParams {
    UCHAR ModeSelect;   // 0x0C bits 0-1
    UCHAR R19Field345;  // 0x19 bits 3-5
    UCHAR R19Field12;   // 0x19 bits 1-2
    UCHAR R19Bit6;      // 0x19 bit 6
    UCHAR R18Bit0;      // 0x18 bit 0
    UCHAR Unused5;
    UCHAR R19Bit0;     // 0x19 bit 0, with 0x67 and 0x6E
    UCHAR R30Field56;  // 0x30 bits 5-6
    UCHAR R30Bit2;
    UCHAR R30Bit1;
    UCHAR R30Bit0;
    UCHAR R07Bit7;
    UCHAR Unused12;
    UCHAR R17Nibble;  // 0x17 bits 0-3
    UCHAR R93Select;  // 0x93 bit 7 and 0x9B
    UCHAR Unused15;
    ULONG PacketCount;  // read only: 0x2B..0x28
    ULONG ErrorCount;   // read only: 0x2F..0x2C
    ULONG CarrierWord;  // written to 0x08..0x0B, read from 0x23..0x20
    UCHAR Unused28[4];
};
static_assert(sizeof(DemodParams) == 32, "parameter block is 32 bytes");
static_assert(FIELD_OFFSET(DemodParams, CarrierWord) == 24, "carrier word at byte 24");

extern const UCHAR DemodMicrocode[kDemodMicrocodeSize];

// A block with every field unchanged.
VOID DemodParamsClear(DemodParams* Params);

FeStatus DemodInit(VOID);
FeStatus DemodSoftReset(VOID);
FeStatus DemodReadParams(DemodParams* Params);
FeStatus DemodApplyParams(const DemodParams* Params);
