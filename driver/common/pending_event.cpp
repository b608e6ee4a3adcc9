// The pending event, until the filter's event managers take it over: no
// registration is accepted, and a removal only takes the entry off its list.
#include "driver/common/pending_event.h"

NTSTATUS PendingEventAdd(PIRP Irp, PKSEVENTDATA EventData, PKSEVENT_ENTRY EventEntry) {
    UNREFERENCED_PARAMETER(Irp);
    UNREFERENCED_PARAMETER(EventData);
    UNREFERENCED_PARAMETER(EventEntry);
    return STATUS_UNSUCCESSFUL;
}

VOID PendingEventRemove(PFILE_OBJECT FileObject, PKSEVENT_ENTRY EventEntry) {
    UNREFERENCED_PARAMETER(FileObject);
    RemoveEntryList(&EventEntry->ListEntry);
}
