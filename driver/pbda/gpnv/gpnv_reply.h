// What the GPNV method handlers share: their common opening, and the string
// reply of GetValue, NameFromIndex and GetValueUpdateName (a result code, the
// string size, which on entry is the capacity the caller offers, and the
// UTF-16 string).
#pragma once

#include "driver/pbda/tuner_filter.h"

constexpr ULONG kGPNVReplyBytes = 12;
constexpr SIZE_T kGPNVReplyResultOffset = 0;
constexpr SIZE_T kGPNVReplySizeOffset = 4;
constexpr SIZE_T kGPNVReplyStringOffset = 8;
// A reply's transfer size is its string size and this: the fixed 12 bytes
// without the one byte that stands for the string.
constexpr ULONG kGPNVReplyFixedBytes = kGPNVReplyBytes - 1;

// Result codes of the reply.
constexpr ULONG kGPNVNameNotFound = 0xC004000A;
constexpr ULONG kGPNVNoNameAtIndex = 0xC0040004;

// The opening every handler shares, in this order: without a data buffer
// the request asks for the size (SizeBytes, STATUS_MORE_ENTRIES); a filter
// without context does nothing (STATUS_SUCCESS); a request without a stack
// location fails (STATUS_UNSUCCESSFUL). True to go on, with the filter and
// the data buffer's length; false with *Status the answer.
bool BeginGPNVRequest(PIRP Irp, PVOID Data, ULONG SizeBytes, TunerFilter** Filter,
                      ULONG* OutputLength, NTSTATUS* Status);

// A reply buffer shorter than the fixed part holds nothing: the size it
// needs and STATUS_BUFFER_TOO_SMALL.
NTSTATUS RefuseShortGPNVReply(PIRP Irp);

// The capacity the caller offers for the string.
ULONG OfferedCapacity(const VOID* Data);

// Copies StringBytes bytes of Text as the reply's string when both the
// offered capacity and the data buffer hold them; false, with nothing
// copied, when they do not.
bool PutGPNVString(PVOID Data, ULONG OutputLength, const VOID* Text, SIZE_T StringBytes);

// An empty string in the reply (the reply always has room for one).
VOID EmptyGPNVString(PVOID Data);

// Writes the result code and the string size, and reports the transfer size.
VOID FinishGPNVReply(PIRP Irp, PVOID Data, ULONG Result, SIZE_T StringBytes);
