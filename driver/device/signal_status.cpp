// The signal figures a device reports from its signal record.
#include "driver/device/signal_status.h"

// Locked and unlocked figures live in separate ranges so that a reader can
// tell them apart at a glance.
constexpr ULONG kStrengthLockedBase = 88;
constexpr ULONG kQualityLockedBase = 82;
constexpr ULONG kUnlockedBase = 5;

// The record is written by the status read's completion on any processor
// while these run without a lock: each field is read once, whole. A reader
// may pair a new lock with the figure of the report before; the next read
// has both, which is all a signal meter needs.
ULONG ReportedSignalStrength(const SignalStatusRecord& Status) {
    ULONG base = ReadUCharNoFence(&Status.Locked) ? kStrengthLockedBase : kUnlockedBase;
    return ReadUCharNoFence(&Status.StrengthRaw) % 10 + base;
}

ULONG ReportedSignalQuality(const SignalStatusRecord& Status) {
    ULONG base = ReadUCharNoFence(&Status.Locked) ? kQualityLockedBase : kUnlockedBase;
    return ReadUCharNoFence(&Status.QualityRaw) % 10 + base;
}

BOOLEAN ReportedSignalLocked(const SignalStatusRecord& Status) {
    return ReadUCharNoFence(&Status.Locked) != 0 ? TRUE : FALSE;
}
