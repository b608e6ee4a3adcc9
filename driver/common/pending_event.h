// The pending-event registration of a filter (KSEVENT_BDA_EVENT_PENDINGEVENT).
#pragma once

#include "platform/bda.h"

NTSTATUS PendingEventAdd(PIRP Irp, PKSEVENTDATA EventData, PKSEVENT_ENTRY EventEntry);
VOID PendingEventRemove(PFILE_OBJECT FileObject, PKSEVENT_ENTRY EventEntry);
