// The per-filter context of the tuner filter, and the filter's Create and
// Close. The tuning values are not here: they belong to the device.
#pragma once

#include "platform/bda.h"

struct TunerFilter {
    // The device that owns the filter; leads to the DeviceContext.
    PKSDEVICE Device;
};

NTSTATUS TunerFilterCreate(PKSFILTER Filter, PIRP Irp);
NTSTATUS TunerFilterClose(PKSFILTER Filter, PIRP Irp);

// The filter's context, or null (no filter, or a Create that failed).
TunerFilter* GetTunerFilter(PKSFILTER Filter);
