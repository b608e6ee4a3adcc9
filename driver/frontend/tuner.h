// The RF tuner: initialisation from its ROM calibration and channel setting.
#pragma once

#include "driver/frontend/front_end.h"

ULONG TunerInit(VOID);
ULONG TunerSetFrequency(ULONG FrequencyMhz);
UCHAR TunerTrackingFilter(ULONG FrequencyMhz, BOOLEAN BandFlag);
