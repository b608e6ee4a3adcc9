// A receiver's signal record, refreshed by its tunes and its status reports,
// and the figures reported from it. Each device keeps its own: with several
// receivers, one device's lock must never show on another.
#pragma once

#include "platform/ks.h"

struct SignalStatusRecord {
    volatile UCHAR Locked;
    volatile UCHAR StrengthRaw;
    volatile UCHAR QualityRaw;
};

ULONG ReportedSignalStrength(const SignalStatusRecord& Status);
ULONG ReportedSignalQuality(const SignalStatusRecord& Status);
BOOLEAN ReportedSignalLocked(const SignalStatusRecord& Status);
