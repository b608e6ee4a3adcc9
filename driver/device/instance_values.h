// String values under the instance key: the GPNVConfig switch and the page
// folders. PASSIVE_LEVEL.
#pragma once

#include "platform/ks.h"

// Fills Table[0] with a direct query of the REG_SZ value ValueName into Value,
// with an empty default, and Table[1] with the terminator.
VOID InitStringQuery(PRTL_QUERY_REGISTRY_TABLE Table, PCWSTR ValueName, PUNICODE_STRING Value);
// Frees the string's buffer, if any, and zeroes its counts.
VOID EmptyRegistryString(PUNICODE_STRING Value);

// Reads one REG_SZ value of an absolute key into Value, which must be empty
// (length, maximum length and buffer all zero). The key is optional, and a
// value missing from it reads as empty text. On success Value holds its text,
// NUL-terminated, in a buffer of the registry routine's that the caller frees
// with RtlFreeUnicodeString; a missing key leaves Value empty (no buffer). On
// failure Value is empty.
NTSTATUS QueryRegistryString(PCWSTR KeyPath, PCWSTR ValueName, PUNICODE_STRING Value);

// GPNVConfig of the device's instance key. On success with text, Value holds
// it and the caller frees it; empty or absent text leaves Value empty. On
// failure (STATUS_INVALID_PARAMETER without a device, STATUS_UNSUCCESSFUL
// otherwise) Value is empty.
NTSTATUS ReadGPNVConfig(PKSDEVICE Device, PUNICODE_STRING Value);
