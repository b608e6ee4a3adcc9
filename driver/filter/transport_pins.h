// The filter's two pins: the antenna input, whose run and stop states switch
// the stream, and the transport output, whose frames the stream fills.
#pragma once

#include "platform/bda.h"

extern const KSPIN_DISPATCH AntennaPinDispatch;
extern const KSPIN_DISPATCH TransportPinDispatch;

// Data intersection: the caller's range copied back as the format, when the
// caller's buffer and range hold a whole range of the pin's kind.
NTSTATUS AntennaPinIntersect(PVOID Context, PIRP Irp, PKSP_PIN Pin, PKSDATARANGE DataRange,
                             PKSDATARANGE MatchingDataRange, ULONG DataBufferSize, PVOID Data,
                             PULONG DataSize);
NTSTATUS TransportPinIntersect(PVOID Context, PIRP Irp, PKSP_PIN Pin, PKSDATARANGE DataRange,
                               PKSDATARANGE MatchingDataRange, ULONG DataBufferSize, PVOID Data,
                               PULONG DataSize);
