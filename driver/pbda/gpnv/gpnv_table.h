// The filter's GPNV (general purpose name/value) table: 30 name/value pairs of
// UTF-16 strings in a fixed order. Indexes 0-20 are variables, 21 and 22 the
// setup and diagnostics methods, 23 the reserved dynamic variable, 24-29
// resource pages reached by name only. The table owns every string (pool
// blocks with the driver's tag).
#pragma once

#include "platform/ks.h"

struct GPNVEntry {
    PWSTR Name;
    PWSTR Value;  // may be empty, never null once built
};

constexpr ULONG kGPNVEntryCount = 30;
// NameFromIndex enumerates the variables, the methods and the reserved
// dynamic variable; the pages are reached by name alone.
constexpr ULONG kGPNVEnumerableCount = 24;

constexpr ULONG kGPNVSetupMethodIndex = 21;
constexpr ULONG kGPNVDiagnosticsMethodIndex = 22;
constexpr ULONG kGPNVDiagnosticsPageIndex = 27;
constexpr ULONG kGPNVDiagnosticsReadyPageIndex = 28;

// The media center's label in the names of its own name space.
#define GPNV_VENDOR_LABEL u"microsoft.com"
// The filter's Tuner Id (entry 2) names the filter in resource addresses.
#define GPNV_TUNER_ID u"98CE9729-3A3C-41bd-AAE9-22AC9C237298"
#define GPNV_VARIABLE_PREFIX u"PBDA:/" GPNV_VENDOR_LABEL u"/NV/Variable/"
#define GPNV_RESOURCE_PREFIX u"PBDA://" GPNV_TUNER_ID u"/" GPNV_VENDOR_LABEL u"/Resource/"

inline constexpr WCHAR kGPNVSetupMethodName[] = u"PBDA:/NV/Method/System Setup";
inline constexpr WCHAR kGPNVDiagnosticsMethodName[] = u"PBDA:/NV/Method/System Diagnostics";
inline constexpr WCHAR kGPNVUnusedSetupName[] = u"PBDA:/NV/Method/UnUsed Setup";
inline constexpr WCHAR kGPNVUnusedDiagnosticsName[] = u"PBDA:/NV/Method/UnUsed Diagnostics";

// Fills every entry with fresh copies of the built-in names and values. All
// or nothing: on STATUS_INSUFFICIENT_RESOURCES the table holds no string.
NTSTATUS BuildGPNVTable(GPNVEntry* Table);

// Reads the device's GPNVConfig: when it cannot be read or is exactly "0",
// the two methods are renamed "UnUsed" so that the client cannot start their
// dialogs. An empty or absent value keeps them. PASSIVE_LEVEL.
VOID ApplyGPNVConfig(GPNVEntry* Table, PKSDEVICE Device);

// Frees the value at Index and keeps Value (a NUL-terminated pool block with
// the driver's tag) in its place; the table owns it from now on.
VOID ReplaceGPNVValue(GPNVEntry* Table, ULONG Index, PWSTR Value);

// Frees every name and value; the entries are left empty.
VOID FreeGPNVTable(GPNVEntry* Table);
