// The carrier word the demodulator's NCO runs with: the acquisition's base,
// offsets from it or from the word in force, and the word the demodulator
// measured once it heard the signal.
#include "driver/frontend/signal_acquisition.h"

namespace {

// Offsets of the scan modes from the base word.
constexpr ULONG kWideOffset = 0x113F10;
constexpr ULONG kNarrowOffset = 0x89F88;
// Offsets of the carrier search from the word in force.
constexpr ULONG kSearchOffset = 240179;
constexpr ULONG kSearchOffsetTwice = 480358;

// The word in force, as the demodulator reports it.
FeStatus ReadCarrierWord(ULONG* Word) {
    DemodParams params;
    DemodParamsClear(&params);
    params.CarrierWord = 0;
    FeStatus status = DemodReadParams(&params);
    *Word = params.CarrierWord;
    return status;
}

}  // namespace

FeStatus DemodSetCarrierWord(ULONG Step) {
    ULONG word = 0;
    // A failed read of the word in force leaves 0 to offset from.
    switch (Step) {
        case kCarrierStepBase:
            word = g_FrontEnd.CarrierBase;
            break;
        case kCarrierStepWide:
            word = g_FrontEnd.CarrierBase + kWideOffset;
            break;
        case kCarrierStepNarrow:
            word = g_FrontEnd.CarrierBase + kNarrowOffset;
            break;
        case kCarrierStepUp:
            ReadCarrierWord(&word);
            word += kSearchOffset;
            break;
        case kCarrierStepDown:
            ReadCarrierWord(&word);
            word -= kSearchOffset;
            break;
        case kCarrierStepUpTwice:
            ReadCarrierWord(&word);
            word += kSearchOffsetTwice;
            break;
        case kCarrierStepDownTwice:
            ReadCarrierWord(&word);
            word -= kSearchOffsetTwice;
            break;
        case kCarrierStepMeasured:
            if (ReadCarrierWord(&word) != FeOk) return FeCarrierStep;
            g_FrontEnd.CarrierBase = word;
            break;
        default:
            return FeCarrierStep;
    }

    // A word whose low byte is 0xFF reads as "unchanged" in a parameter block
    // and is not written; the reset still restarts the acquisition.
    DemodParams params;
    DemodParamsClear(&params);
    params.CarrierWord = word;
    DemodApplyParams(&params);
    if (DemodSoftReset() != FeOk) return FeCarrierStep;
    return FeOk;
}
