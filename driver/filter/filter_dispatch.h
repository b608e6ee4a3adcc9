// The dispatch of every filter the factory creates.
#pragma once

#include "platform/ks.h"

// Create builds the context and binds the BDA template to the filter; Close
// frees the context.
NTSTATUS TunerFilterCreate(PKSFILTER Filter, PIRP Irp);
NTSTATUS TunerFilterClose(PKSFILTER Filter, PIRP Irp);
