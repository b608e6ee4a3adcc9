// The automation tables of the RF tuner node (node 0) and the COFDM
// demodulator node (node 1): tuning values stored in the device, and signal
// statistics derived from SignalStatus.
#pragma once

#include "platform/bda.h"

extern const KSAUTOMATION_TABLE TunerNodeAutomation;
extern const KSAUTOMATION_TABLE DemodulatorNodeAutomation;
