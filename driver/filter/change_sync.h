// The filter's change transactions (KSMETHODSETID_BdaChangeSync), whose commit
// applies the device's tuning request to the hardware, and the template
// filter's property {3CF32F0E-83FA-417E-B521-08503E1AA1D5}.
#pragma once

#include "platform/bda.h"

NTSTATUS StartChanges(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS CheckChanges(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS CommitChanges(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
NTSTATUS GetChangeState(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);

inline constexpr GUID kTemplateFilterPropertySet = {
    0x3CF32F0E, 0x83FA, 0x417E, {0xB5, 0x21, 0x08, 0x50, 0x3E, 0x1A, 0xA1, 0xD5}};

// Get and set of its one property (id 0).
NTSTATUS TemplateFilterProperty(PIRP Irp, PKSIDENTIFIER Request, PVOID Data);
