// The built-in mark-up values of the GPNV table (gpnv_pages.cpp).
#pragma once

#include "platform/nt_base.h"

extern const WCHAR kGPNVSourceTypesValue[];
extern const WCHAR kGPNVTestPageHtml[];
extern const WCHAR kGPNVMoreInfoHtml[];
extern const WCHAR kGPNVSetupRedirectMcml[];
extern const WCHAR kGPNVDiagnosticsMcml[];
extern const WCHAR kGPNVDiagnosticsReadyMcml[];
extern const WCHAR kGPNVTestPageMcml[];
