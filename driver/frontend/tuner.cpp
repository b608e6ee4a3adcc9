// The RF tuner: its ROM calibration, the tracking filter and baseband settings
// derived from it, and the synthesizer words for a channel in whole MHz.
#include "driver/frontend/tuner.h"

#include "driver/frontend/bridge_commands.h"

namespace {

enum : UCHAR {
    kRegN = 0x00,
    kRegFHigh = 0x01,
    kRegFMid = 0x02,
    kRegFLow = 0x03,
    kRegTrackingFilter = 0x04,
    kRegBaseband = 0x0A,
    kRegRomRow = 0x0D,
};

// Power-on values of registers 0x00..0x0E; 0x04 and 0x0A are completed from
// the calibration.
constexpr UCHAR kInitialRegisters[kTunerRegisterCount] = {
    0x27, 0x18, 0x00, 0x00, 0x00, 0x01, 0x0A, 0x08, 0x02, 0x54, 0xC3, 0x75, 0x00, 0x00, 0x00,
};

constexpr UCHAR kFirstRomRow = 1;
constexpr UCHAR kLastRomRow = 5;
constexpr ULONG kInitialFrequencyMhz = 474;
constexpr ULONG kHighBandStartMhz = 725;
constexpr LONG kLowCalibrationMhz = 470;
constexpr LONG kHighCalibrationMhz = 780;
constexpr ULONG kReferenceMhz = 6;
constexpr ULONG kFractionBits = 20;
constexpr ULONG kSynthesizerRegisters = 5;  // 0x00..0x04

UCHAR HighNibble(UCHAR Value) {
    return static_cast<UCHAR>(Value >> 4);
}
UCHAR LowNibble(UCHAR Value) {
    return static_cast<UCHAR>(Value & 0x0F);
}

UCHAR BasebandValue() {
    LONG value = static_cast<LONG>(g_FrontEnd.TunerCalibration.Reg0AHighBase) - 2;
    if (value < 0) return 0;
    return static_cast<UCHAR>(value > 15 ? 15 : value);
}

VOID PlaceBaseband() {
    UCHAR& reg = g_FrontEnd.TunerShadow[kRegBaseband];
    reg = static_cast<UCHAR>(LowNibble(reg) | (BasebandValue() << 4));
}

BOOLEAN WriteShadow(UCHAR First, ULONG Count) {
    return TunerWriteRegisters(First, g_FrontEnd.TunerShadow + First, Count);
}

}  // namespace

UCHAR TunerTrackingFilter(ULONG FrequencyMhz, BOOLEAN BandFlag) {
    const TunerCalibrationValues& cal = g_FrontEnd.TunerCalibration;
    UCHAR high = 0x0F;
    if (BandFlag)
        high = FrequencyMhz < kHighBandStartMhz ? cal.Reg04HighLowBand : cal.Reg04HighHighBand;

    // Linear between the two calibration points, truncated toward zero. Below
    // zero the byte wraps and the clamp then gives 15: the tuner's own rule.
    // 64-bit so that no frequency a caller can pass overflows; every frequency
    // in reach of a kHz tune request gives the same value as 32-bit arithmetic.
    LONGLONG span = static_cast<LONGLONG>(cal.Reg04LowAt780) - cal.Reg04LowAt470;
    LONGLONG offset = static_cast<LONGLONG>(FrequencyMhz) - kLowCalibrationMhz;
    LONGLONG d = span * offset / (kHighCalibrationMhz - kLowCalibrationMhz);
    UCHAR s = static_cast<UCHAR>(d + cal.Reg04LowAt470);
    UCHAR low = s <= 15 ? s : 15;
    return static_cast<UCHAR>((LowNibble(high) << 4) | low);
}

ULONG TunerInit(VOID) {
    UCHAR* shadow = g_FrontEnd.TunerShadow;
    RtlCopyMemory(shadow, kInitialRegisters, kTunerRegisterCount);

    UCHAR rows[kLastRomRow + 1] = {};
    bool romRead = true;
    for (UCHAR row = kFirstRomRow; row <= kLastRomRow && romRead; ++row) {
        shadow[kRegRomRow] = row;
        romRead = WriteShadow(kRegRomRow, 1) && TunerReadRomData(&rows[row]);
    }
    // A failed read keeps the earlier calibration (zeros on the first start)
    // and leaves the row select where it was: the start goes on regardless.
    if (romRead) {
        shadow[kRegRomRow] = 0;
        WriteShadow(kRegRomRow, 1);
        TunerCalibrationValues& cal = g_FrontEnd.TunerCalibration;
        cal.Reg04HighLowBand = HighNibble(rows[1]);
        cal.Reg04HighHighBand = LowNibble(rows[1]);
        cal.Reg04LowAt470 = LowNibble(rows[2]);
        cal.Reg04LowAt780 = HighNibble(rows[2]);
        cal.Reg0AHighBase = HighNibble(rows[3]);
    }

    shadow[kRegTrackingFilter] = TunerTrackingFilter(kInitialFrequencyMhz, FALSE);
    PlaceBaseband();
    return WriteShadow(kRegN, kTunerRegisterCount) ? 1 : 0;
}

ULONG TunerSetFrequency(ULONG FrequencyMhz) {
    UCHAR* shadow = g_FrontEnd.TunerShadow;
    ULONG n = FrequencyMhz / kReferenceMhz;
    ULONG fraction = ((FrequencyMhz - kReferenceMhz * n) << kFractionBits) / kReferenceMhz;
    shadow[kRegN] = static_cast<UCHAR>(n);
    shadow[kRegFLow] = static_cast<UCHAR>(fraction & 0xFF);
    shadow[kRegFMid] = static_cast<UCHAR>((fraction >> 8) & 0xFF);
    shadow[kRegFHigh] = static_cast<UCHAR>((shadow[kRegFHigh] & 0xF0) | ((fraction >> 16) & 0x0F));
    shadow[kRegTrackingFilter] = TunerTrackingFilter(FrequencyMhz, TRUE);
    // A tune on a dead channel shows as a failed acquisition, not here.
    WriteShadow(kRegN, kSynthesizerRegisters);
    PlaceBaseband();
    WriteShadow(kRegBaseband, 1);
    return 1;
}
