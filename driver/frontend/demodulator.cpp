// The demodulator's register model: parameter blocks written and read group by
// group, the soft reset, and the initialisation with its microcode load.
#include "driver/frontend/demodulator.h"

#include "driver/frontend/bridge_commands.h"

namespace {

enum : UCHAR {
    kRegSoftReset = 0x02,
    kRegR07 = 0x07,
    kRegCarrierWrite0 = 0x08,
    kRegMode = 0x0C,
    kRegR17 = 0x17,
    kRegR18 = 0x18,
    kRegR19 = 0x19,
    kRegCarrierRead0 = 0x20,
    kRegPacketCount0 = 0x28,
    kRegErrorCount0 = 0x2C,
    kRegR30 = 0x30,
    kRegProgramControl = 0x38,
    kRegR39 = 0x39,
    kRegProgramAddressLow = 0x3A,
    kRegProgramAddressHigh = 0x3B,
    kRegProgramData = 0x3C,
    kRegR3D = 0x3D,
    kRegR19Companion1 = 0x67,
    kRegR19Companion2 = 0x6E,
    kRegR93 = 0x93,
    kRegR9B = 0x9B,
    kRegRC6 = 0xC6,
};

// Bit 4 of 0x30 lets the counters run; they are read with it clear so that
// the four bytes of a counter belong together.
constexpr UCHAR kCounterRunBit = 0x10;
constexpr UCHAR kR93Bit7 = 0x80;

// A field counts only when it differs from kParamUnchanged, the byte DemodParamsClear fills every
// field with, so only fields set after a clear are applied or read.
bool Requested(UCHAR Field) {
    return Field != kParamUnchanged;
}
// A ULONG field is judged by its low byte alone, so a word whose low byte equals kParamUnchanged
// is treated as not requested, both when applying and when reading.
bool Requested(ULONG Field) {
    return (Field & 0xFF) != kParamUnchanged;
}

// One field of a register: its bit position, width and largest accepted value.
struct FieldBits {
    UCHAR Shift;
    UCHAR Mask;  // before shifting
    // Maximum is compared with the whole unshifted field, before masking.
    UCHAR Maximum;
};

// Worked example: mode select 2 placed into a 0x0C value of 0xA5 clears bits 0 and 1 to give 0xA4,
// then ORs in 0x02 to give 0xA6.
constexpr FieldBits kModeSelectBits = {0, 0x03, 2};
constexpr FieldBits kR19Field345Bits = {3, 0x07, 4};
constexpr FieldBits kR19Field12Bits = {1, 0x03, 2};
constexpr FieldBits kR19Bit6Bits = {6, 0x01, 1};
constexpr FieldBits kR19Bit0Bits = {0, 0x01, 1};
constexpr FieldBits kR18Bit0Bits = {0, 0x01, 1};
constexpr FieldBits kR30Field56Bits = {5, 0x03, 2};
constexpr FieldBits kR30Bit2Bits = {2, 0x01, 1};
constexpr FieldBits kR30Bit1Bits = {1, 0x01, 1};
constexpr FieldBits kR30Bit0Bits = {0, 0x01, 1};
constexpr FieldBits kR07Bit7Bits = {7, 0x01, 1};
// Any value up to 0xFE passes the range check, and only its low four bits reach the register: 0x35
// writes 5 into bits 0 to 3.
constexpr FieldBits kR17NibbleBits = {0, 0x0F, 0xFE};  // any value; only the low bits are used

// Puts a requested field into a register value; false when it is out of range.
bool Place(UCHAR Field, const FieldBits& Bits, UCHAR* Register) {
    // An unrequested field leaves the register value as it is and counts as in range.
    if (!Requested(Field)) return true;
    // The range is checked before masking, so 3 in a 2-bit field whose Maximum is 2 is refused
    // even though it would fit the mask.
    if (Field > Bits.Maximum) return false;
    UCHAR mask = static_cast<UCHAR>(Bits.Mask << Bits.Shift);
    UCHAR value = static_cast<UCHAR>((Field & Bits.Mask) << Bits.Shift);
    *Register = static_cast<UCHAR>((*Register & ~mask) | value);
    return true;
}

// Only fields marked as requested before the read are overwritten. The others keep
// kParamUnchanged, so the caller can tell which values were fetched.
VOID Extract(UCHAR Register, const FieldBits& Bits, UCHAR* Field) {
    if (Requested(*Field)) *Field = static_cast<UCHAR>((Register >> Bits.Shift) & Bits.Mask);
}

// Value is a copy of the parameter field, which is why ReadGroup needs separate target pointers to
// store what it reads.
struct FieldRef {
    UCHAR Value;
    const FieldBits* Bits;
};

// Read, replace the requested fields, check them, write: the register is left
// untouched when any requested field is out of range.
template <ULONG Count>
FeStatus ApplyGroup(UCHAR Register, const FieldRef (&Fields)[Count]) {
    UCHAR value = 0;
    // A failed read returns before anything is written.
    FeStatus status = DemodReadRegister(Register, &value);
    if (status != FeOk) return status;
    for (const FieldRef& field : Fields)
        if (!Place(field.Value, *field.Bits, &value)) return FeBadParam;
    return DemodWriteRegister(Register, value);
}

template <ULONG Count>
bool AnyRequested(const FieldRef (&Fields)[Count]) {
    for (const FieldRef& field : Fields)
        if (Requested(field.Value)) return true;
    return false;
}

// The companions of 0x19 bit 0 follow it before 0x19 itself is written; with
// bit 0 set, 0x6E depends on the mode already in 0x0C.
FeStatus WriteR19Companions(UCHAR Bit0) {
    FeStatus status;
    if (Bit0 == 0) {
        status = DemodWriteRegister(kRegR19Companion1, 0x98);
        if (status != FeOk) return status;
        return DemodWriteRegister(kRegR19Companion2, 0xF0);
    }
    status = DemodWriteRegister(kRegR19Companion1, 0xAA);
    if (status != FeOk) return status;
    UCHAR mode = 0;
    status = DemodReadRegister(kRegMode, &mode);
    if (status != FeOk) return status;
    // The mask 0x03 takes the mode select field of 0x0C, and only mode select 1 gives 0x6E the
    // value 0x05.
    return DemodWriteRegister(kRegR19Companion2, (mode & 0x03) == 1 ? 0x05 : 0xF0);
}

// Unlike ApplyGroup, this writes the companions between the range check and the write to 0x19. An
// out-of-range field therefore writes neither the companions nor 0x19, and a failed companion
// write leaves 0x19 as it was.
FeStatus ApplyR19(const DemodParams* Params) {
    const FieldRef fields[] = {
        {Params->R19Field345, &kR19Field345Bits},
        {Params->R19Field12, &kR19Field12Bits},
        {Params->R19Bit6, &kR19Bit6Bits},
        {Params->R19Bit0, &kR19Bit0Bits},
    };
    if (!AnyRequested(fields)) return FeOk;
    UCHAR value = 0;
    FeStatus status = DemodReadRegister(kRegR19, &value);
    if (status != FeOk) return status;
    for (const FieldRef& field : fields)
        if (!Place(field.Value, *field.Bits, &value)) return FeBadParam;
    if (Requested(Params->R19Bit0)) {
        status = WriteR19Companions(Params->R19Bit0);
        if (status != FeOk) return status;
    }
    return DemodWriteRegister(kRegR19, value);
}

// Register 0x9B's value for each R93Select.
constexpr UCHAR kR9BValues[] = {0xAA, 0xFF, 0x00};

// Select 2 sets bit 7 of 0x93, while 0 and 1 clear it; 0x9B then gets its table entry, so select 1
// writes 0xFF. The range check comes before the three-entry table is indexed.
FeStatus ApplyR93Select(UCHAR Select) {
    if (Select > 2) return FeBadParam;
    UCHAR value = 0;
    FeStatus status = DemodReadRegister(kRegR93, &value);
    if (status != FeOk) return status;
    value =
        Select == 2 ? static_cast<UCHAR>(value | kR93Bit7) : static_cast<UCHAR>(value & ~kR93Bit7);
    status = DemodWriteRegister(kRegR93, value);
    if (status != FeOk) return status;
    return DemodWriteRegister(kRegR9B, kR9BValues[Select]);
}

FeStatus ApplyCarrierWord(ULONG Word) {
    // The word is written least significant byte first into 0x08 to 0x0B: 0x12345678 writes 0x78,
    // 0x56, 0x34 and 0x12 in turn. A failed write leaves the bytes before it already written.
    for (UCHAR i = 0; i < 4; ++i) {
        FeStatus status = DemodWriteRegister(static_cast<UCHAR>(kRegCarrierWrite0 + i),
                                             static_cast<UCHAR>(Word >> (8 * i)));
        if (status != FeOk) return status;
    }
    return FeOk;
}

// Four registers, most significant first, from Top down.
FeStatus ReadWord(UCHAR Top, ULONG* Word) {
    ULONG value = 0;
    // With Top 0x2B, the registers 0x2B, 0x2A, 0x29 and 0x28 are shifted in, so 0x28 becomes the
    // low byte. On a failed read *Word keeps its old value.
    for (UCHAR i = 0; i < 4; ++i) {
        UCHAR byte = 0;
        FeStatus status = DemodReadRegister(static_cast<UCHAR>(Top - i), &byte);
        if (status != FeOk) return status;
        value = (value << 8) | byte;
    }
    *Word = value;
    return FeOk;
}

template <ULONG Count>
FeStatus ReadGroup(UCHAR Register, const FieldRef (&Fields)[Count],
                   UCHAR* const (&Targets)[Count]) {
    // Targets line up with Fields index by index.
    if (!AnyRequested(Fields)) return FeOk;
    UCHAR value = 0;
    FeStatus status = DemodReadRegister(Register, &value);
    if (status != FeOk) return status;
    for (ULONG i = 0; i < Count; ++i) Extract(value, *Fields[i].Bits, Targets[i]);
    return FeOk;
}

struct RegisterValue {
    UCHAR Register;
    UCHAR Value;
};

// Puts the demodulator's program memory in load mode at address 0.
constexpr RegisterValue kPrepareLoad[] = {
    {kRegRC6, 0x40},
    {kRegR3D, 0x04},
    {kRegR39, 0x00},
    {kRegProgramAddressLow, 0x00},
    {kRegProgramControl, 0x00},
    {kRegProgramAddressHigh, 0x00},
    {kRegProgramControl, 0x00},
};

}  // namespace

// Every byte, including each byte of the ULONG fields, gets kParamUnchanged. Callers then set only
// the fields they want applied or read.
VOID DemodParamsClear(DemodParams* Params) {
    RtlFillMemory(Params, sizeof(*Params), kParamUnchanged);
}

// Bit 0 of 0x02 is cleared and then set, and the other bits are kept as read. If the clear
// succeeds and the set fails, bit 0 stays clear.
FeStatus DemodSoftReset(VOID) {
    UCHAR value = 0;
    FeStatus status = DemodReadRegister(kRegSoftReset, &value);
    if (status != FeOk) return status;
    status = DemodWriteRegister(kRegSoftReset, static_cast<UCHAR>(value & ~0x01));
    if (status != FeOk) return status;
    return DemodWriteRegister(kRegSoftReset, static_cast<UCHAR>(value | 0x01));
}

// Groups go in a fixed order, with 0x0C first, so that WriteR19Companions reads a mode already
// changed by the same call. The first failure stops the call, and any groups written before it
// stay written.
FeStatus DemodApplyParams(const DemodParams* Params) {
    FeStatus status;
    const FieldRef mode[] = {{Params->ModeSelect, &kModeSelectBits}};
    if (AnyRequested(mode) && (status = ApplyGroup(kRegMode, mode)) != FeOk) return status;

    if ((status = ApplyR19(Params)) != FeOk) return status;

    const FieldRef r18[] = {{Params->R18Bit0, &kR18Bit0Bits}};
    if (AnyRequested(r18) && (status = ApplyGroup(kRegR18, r18)) != FeOk) return status;

    const FieldRef r30[] = {
        {Params->R30Field56, &kR30Field56Bits},
        {Params->R30Bit2, &kR30Bit2Bits},
        {Params->R30Bit1, &kR30Bit1Bits},
        {Params->R30Bit0, &kR30Bit0Bits},
    };
    if (AnyRequested(r30) && (status = ApplyGroup(kRegR30, r30)) != FeOk) return status;

    const FieldRef r07[] = {{Params->R07Bit7, &kR07Bit7Bits}};
    if (AnyRequested(r07) && (status = ApplyGroup(kRegR07, r07)) != FeOk) return status;

    const FieldRef r17[] = {{Params->R17Nibble, &kR17NibbleBits}};
    if (AnyRequested(r17) && (status = ApplyGroup(kRegR17, r17)) != FeOk) return status;

    // A requested R93Select above 2 ends the call with FeBadParam; the carrier word is then not
    // written.
    if (Requested(Params->R93Select) && (status = ApplyR93Select(Params->R93Select)) != FeOk)
        return status;

    if (Requested(Params->CarrierWord) && (status = ApplyCarrierWord(Params->CarrierWord)) != FeOk)
        return status;
    return FeOk;
}

// Only registers that have a requested field are read, in the same order as DemodApplyParams, and
// the first failed read stops the call.
FeStatus DemodReadParams(DemodParams* Params) {
    FeStatus status;
    const FieldRef mode[] = {{Params->ModeSelect, &kModeSelectBits}};
    UCHAR* const modeTargets[] = {&Params->ModeSelect};
    if ((status = ReadGroup(kRegMode, mode, modeTargets)) != FeOk) return status;

    const FieldRef r19[] = {
        {Params->R19Field345, &kR19Field345Bits},
        {Params->R19Field12, &kR19Field12Bits},
        {Params->R19Bit6, &kR19Bit6Bits},
        {Params->R19Bit0, &kR19Bit0Bits},
    };
    UCHAR* const r19Targets[] = {&Params->R19Field345, &Params->R19Field12, &Params->R19Bit6,
                                 &Params->R19Bit0};
    if ((status = ReadGroup(kRegR19, r19, r19Targets)) != FeOk) return status;

    const FieldRef r18[] = {{Params->R18Bit0, &kR18Bit0Bits}};
    UCHAR* const r18Targets[] = {&Params->R18Bit0};
    if ((status = ReadGroup(kRegR18, r18, r18Targets)) != FeOk) return status;

    const FieldRef r30[] = {
        {Params->R30Field56, &kR30Field56Bits},
        {Params->R30Bit2, &kR30Bit2Bits},
        {Params->R30Bit1, &kR30Bit1Bits},
        {Params->R30Bit0, &kR30Bit0Bits},
    };
    UCHAR* const r30Targets[] = {&Params->R30Field56, &Params->R30Bit2, &Params->R30Bit1,
                                 &Params->R30Bit0};
    if ((status = ReadGroup(kRegR30, r30, r30Targets)) != FeOk) return status;

    const FieldRef r07[] = {{Params->R07Bit7, &kR07Bit7Bits}};
    UCHAR* const r07Targets[] = {&Params->R07Bit7};
    if ((status = ReadGroup(kRegR07, r07, r07Targets)) != FeOk) return status;

    bool packets = Requested(Params->PacketCount);
    bool errors = Requested(Params->ErrorCount);
    if (packets || errors) {
        // The counters are stopped so that their four bytes are read together. DemodClearBits
        // always reports FeOk, so a failed stop does not prevent the reads.
        DemodClearBits(kRegR30, kCounterRunBit);
        if (packets && (status = ReadWord(kRegPacketCount0 + 3, &Params->PacketCount)) != FeOk)
            return status;
        if (errors && (status = ReadWord(kRegErrorCount0 + 3, &Params->ErrorCount)) != FeOk)
            return status;
        DemodSetBits(kRegR30, kCounterRunBit);
    }

    // The word in force is read from 0x20 to 0x23, not from the registers 0x08 to 0x0B that
    // ApplyCarrierWord writes.
    if (Requested(Params->CarrierWord) &&
        (status = ReadWord(kRegCarrierRead0 + 3, &Params->CarrierWord)) != FeOk)
        return status;
    return FeOk;
}

FeStatus DemodInit(VOID) {
    FeStatus status;
    for (const RegisterValue& entry : kPrepareLoad)
        if ((status = DemodWriteRegister(entry.Register, entry.Value)) != FeOk) return status;

    // For each byte, control goes to 0 and the address is set low byte then high byte before the
    // data; byte 0x105 goes with low 0x05 and high 0x01. A failed write returns with the load only
    // partly done.
    for (ULONG i = 0; i < kDemodMicrocodeSize; ++i) {
        if ((status = DemodWriteRegister(kRegProgramControl, 0x00)) != FeOk) return status;
        if ((status = DemodWriteRegister(kRegProgramAddressLow, static_cast<UCHAR>(i & 0xFF))) !=
            FeOk)
            return status;
        if ((status = DemodWriteRegister(kRegProgramAddressHigh, static_cast<UCHAR>(i >> 8))) !=
            FeOk)
            return status;
        if ((status = DemodWriteRegister(kRegProgramData, DemodMicrocode[i])) != FeOk)
            return status;
    }
    if ((status = DemodWriteRegister(kRegProgramControl, 0x00)) != FeOk) return status;

    // Their results do not decide the start: a demodulator that fails here
    // shows it as a failed tune later.
    DemodParams params;
    DemodParamsClear(&params);
    // Bits 2, 1 and 0 of 0x30 become 0, 1 and 0. Bit 7 of 0x07 goes in a separate apply, which
    // runs even if the 0x30 group failed.
    params.R30Bit2 = 0;
    params.R30Bit1 = 1;
    params.R30Bit0 = 0;
    DemodApplyParams(&params);
    DemodParamsClear(&params);
    params.R07Bit7 = 0;
    DemodApplyParams(&params);
    return FeOk;
}
