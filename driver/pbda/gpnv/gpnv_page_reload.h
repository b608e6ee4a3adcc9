// The diagnostics pages of the GPNV table are taken again from their files
// in the MCML folder whenever the client asks for them.
#pragma once

#include "driver/pbda/tuner_filter.h"

inline constexpr WCHAR kDiagnosticsPageFile[] = u"DiagnosticsPage.mcml";
inline constexpr WCHAR kDiagnosticsReadyPageFile[] = u"DiagnosticsReady.mcml";

// Replaces the value at Index with the text of FileName in the MCML folder.
// A file that cannot be read leaves the value as it was. The caller holds
// TableMutex; PASSIVE_LEVEL.
VOID ReloadGPNVPage(TunerFilter* Filter, ULONG Index, PCWSTR FileName);
