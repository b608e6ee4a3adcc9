// One receiver's tuner as the front end last left it: the registers it was
// sent and the factory calibration its own ROM gave. Units differ in their
// calibration, so each device keeps its own between exchanges, and
// AcquireFrontEnd makes it the driver-wide working copy for the next run.
#pragma once

#include "platform/ks.h"

constexpr ULONG kTunerRegisterCount = 15;  // registers 0x00 to 0x0E

struct TunerCalibrationValues {
    UCHAR Reg04HighLowBand;
    UCHAR Reg04HighHighBand;
    UCHAR Reg04LowAt470;
    UCHAR Reg04LowAt780;
    UCHAR Reg0AHighBase;
};

struct TunerState {
    UCHAR Shadow[kTunerRegisterCount];
    TunerCalibrationValues Calibration;
};
