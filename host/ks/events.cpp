// Events: IOCTL_KS_ENABLE_EVENT and IOCTL_KS_DISABLE_EVENT on a filter or pin,
// KsDefaultAddEventHandler and KsGenerateEvent.
//
// Enabling: the request is a KSEVENT (or KSE_NODE with the TOPOLOGY flag, on
// a pin that controls the node) in Type3InputBuffer, the client's KSEVENTDATA
// in UserBuffer. Refusals: a request shorter than a KSEVENT:
// STATUS_INVALID_BUFFER_SIZE; node refusals as for properties; unknown set:
// STATUS_PROPSET_NOT_FOUND; unknown id: STATUS_NOT_FOUND; a type other than
// KSEVENT_TYPE_ENABLE (or the support queries): STATUS_INVALID_PARAMETER;
// event data shorter than a KSEVENTDATA or the item's DataInput:
// STATUS_BUFFER_TOO_SMALL; a notification other than KSEVENTF_EVENT_OBJECT or
// KSEVENTF_EVENT_HANDLE, or no event in it: STATUS_INVALID_PARAMETER. Then the
// entry (KSEVENT_ENTRY plus the item's ExtraEntryData, host memory) is made
// and the item's AddHandler called, or KsDefaultAddEventHandler without one.
//
// Signalling: KsGenerateEvent sets the client's KEVENT (for
// KSEVENTF_EVENT_HANDLE the host's handles are the KEVENT's address) and
// counts the signal on the entry, and apart the signals of a thread that
// holds a spin lock. It may run at DISPATCH_LEVEL on any thread and takes no
// lock that could be held across a driver callback: it finds the entry
// through the object table, which keeps it alive for the call.
//
// Disabling: IOCTL_KS_DISABLE_EVENT names the registration by the client's
// KSEVENTDATA address in Type3InputBuffer (none: every event the file object
// enabled); the close of a file object disables its events before the
// driver's Close. An unknown registration: STATUS_NOT_FOUND.
//
// Locks: the platform holds an object's event list lock across the removal
// function, which must itself synchronise with event generation before it
// unlinks its entry, and lets that lock be a mutex. Here each filter and pin
// has an event list guarded by a KMUTEX. The host
// holds it around the AddHandler and the RemoveHandler, which run at
// PASSIVE_LEVEL, and KsDefaultAddEventHandler links entries under it. A remove
// handler therefore unlinks its entry (RemoveEntryList) under that mutex and
// may wait, with no time-out, for a KsGenerateEvent running on another
// processor: KsGenerateEvent never takes the mutex, so it always finishes. An
// item without a RemoveHandler is unlinked by the host; an entry a remove
// handler left on the list is reported and unlinked. The entry is freed once
// the remove handler returned and no KsGenerateEvent still uses it; a later
// KsGenerateEvent on it is reported.
#include <algorithm>
#include <cstring>

#include "host/host.h"
#include "host/kernel/irql.h"
#include "host/kernel/sync_objects.h"
#include "host/ks/automation_tables.h"
#include "host/ks/driver_call.h"
#include "host/ks/ks_dispatch.h"
#include "host/ks/request_copy.h"
#include "host/verifier/verifier.h"

namespace host::ks {

namespace {

ObjectTable& Objects() {
    return Host::Current().pnp().objects();
}

EventList& ListOf(_FILE_OBJECT& file) {
    return file.kind == FileKind::Pin ? file.pin->events : file.filter->events;
}

bool OnList(EventList& list, PLIST_ENTRY entry) {
    for (PLIST_ENTRY at = list.head.Flink; at != &list.head; at = at->Flink)
        if (at == entry) return true;
    return false;
}

void RemoveEntry(EventList& list, const std::shared_ptr<EventEntryObject>& entry) {
    {
        MutexHold lock(&list.mutex);
        PKSEVENT_ENTRY ks = entry->entry();
        PFNKSREMOVEEVENT remove = ks->EventItem != nullptr ? ks->EventItem->RemoveHandler : nullptr;
        if (remove != nullptr) {
            {
                DriverCall call("event RemoveHandler");
                remove(entry->file.get(), ks);
            }
            if (OnList(list, &ks->ListEntry)) {
                ReportKs("event RemoveHandler left its entry on the object's event list");
                RemoveEntryList(&ks->ListEntry);
            }
        } else if (OnList(list, &ks->ListEntry)) {
            RemoveEntryList(&ks->ListEntry);
        }
        auto& entries = list.entries;
        entries.erase(std::remove(entries.begin(), entries.end(), entry), entries.end());
    }
    entry->enabled = false;
    Objects().Remove(entry->entry());
}

}  // namespace

NTSTATUS EnableEvent(const FilePtr& file, PIRP irp) {
    const void* client_data = irp->UserBuffer;
    RequestCopy copy(irp);
    irp->IoStatus.Information = 0;
    if (copy.request_length() < sizeof(KSEVENT)) return STATUS_INVALID_BUFFER_SIZE;
    KSEVENT event = *copy.request();
    bool topology = (event.Flags & KSEVENT_TYPE_TOPOLOGY) != 0;
    ULONG type = event.Flags & ~KSEVENT_TYPE_TOPOLOGY;

    Tables tables;
    NTSTATUS status = TablesFor(file, copy, topology, &tables);
    if (!NT_SUCCESS(status)) return status;
    bool set_found = false;
    const KSEVENT_SET* set = nullptr;
    const KSEVENT_ITEM* item = FindEventItem(tables, event, &set_found, &set);
    if (!set_found) return STATUS_PROPSET_NOT_FOUND;
    if (item == nullptr) return STATUS_NOT_FOUND;
    if (type == KSEVENT_TYPE_SETSUPPORT || type == KSEVENT_TYPE_BASICSUPPORT) return STATUS_SUCCESS;
    if (type != KSEVENT_TYPE_ENABLE) return STATUS_INVALID_PARAMETER;
    ULONG need = std::max<ULONG>(sizeof(KSEVENTDATA), item->DataInput);
    if (copy.data_length() < need) return STATUS_BUFFER_TOO_SMALL;
    auto* data = static_cast<KSEVENTDATA*>(copy.data());
    bool object = data->NotificationType == KSEVENTF_EVENT_OBJECT;
    bool handle = data->NotificationType == KSEVENTF_EVENT_HANDLE;
    if ((!object && !handle) || (object && data->EventObject.Event == nullptr) ||
        (handle && data->EventHandle.Event == nullptr))
        return STATUS_INVALID_PARAMETER;

    EventList& list = ListOf(*file);
    auto entry = std::make_shared<EventEntryObject>();
    size_t bytes = sizeof(KSEVENT_ENTRY) + item->ExtraEntryData;
    entry->storage.reset(new uint64_t[(bytes + 7) / 8]());
    entry->data = *data;
    entry->client_data = client_data;
    entry->file = file;
    entry->list = &list;
    PKSEVENT_ENTRY ks = entry->entry();
    InitializeListHead(&ks->ListEntry);
    ks->Object = file->kind == FileKind::Pin ? static_cast<PVOID>(&file->pin->ks)
                                             : static_cast<PVOID>(&file->filter->ks);
    ks->EventData = &entry->data;
    ks->NotificationType = data->NotificationType;
    ks->EventSet = set;
    ks->EventItem = item;
    ks->FileObject = file.get();
    entry->enabled = true;
    Objects().Add(ks, ObjectKind::EventEntry, nullptr, entry);

    {
        MutexHold lock(&list.mutex);
        if (item->AddHandler != nullptr) {
            DriverCall call("event AddHandler");
            status = item->AddHandler(irp, &entry->data, ks);
        } else {
            status = KsDefaultAddEventHandler(irp, &entry->data, ks);
        }
        if (status == STATUS_PENDING) {
            ReportKs("event AddHandler returned STATUS_PENDING");
            status = STATUS_UNSUCCESSFUL;
        }
        if (NT_SUCCESS(status)) {
            list.entries.push_back(entry);
        } else if (OnList(list, &ks->ListEntry)) {
            RemoveEntryList(&ks->ListEntry);
        }
    }
    if (!NT_SUCCESS(status)) {
        entry->enabled = false;
        Objects().Remove(ks);
    }
    irp->IoStatus.Information = 0;
    return status;
}

NTSTATUS DisableEvent(const FilePtr& file, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const void* client_data = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    ULONG length = stack->Parameters.DeviceIoControl.InputBufferLength;
    irp->IoStatus.Information = 0;
    EventList& list = ListOf(*file);
    if (client_data == nullptr || length == 0) {
        DisableEventsOf(file.get(), list);
        return STATUS_SUCCESS;
    }
    if (length < sizeof(KSEVENTDATA)) return STATUS_INVALID_BUFFER_SIZE;
    std::shared_ptr<EventEntryObject> found;
    {
        MutexHold lock(&list.mutex);
        for (const auto& entry : list.entries)
            if (entry->file == file && entry->client_data == client_data) found = entry;
    }
    if (found == nullptr) return STATUS_NOT_FOUND;
    RemoveEntry(list, found);
    return STATUS_SUCCESS;
}

std::shared_ptr<EventEntryObject> FindEnabledEvent(const FilePtr& file, const void* client_data) {
    EventList& list = ListOf(*file);
    MutexHold lock(&list.mutex);
    for (const auto& entry : list.entries)
        if (entry->file == file && entry->client_data == client_data) return entry;
    return nullptr;
}

void DisableEventsOf(_FILE_OBJECT* file, EventList& list) {
    std::vector<std::shared_ptr<EventEntryObject>> mine;
    {
        MutexHold lock(&list.mutex);
        for (const auto& entry : list.entries)
            if (entry->file.get() == file) mine.push_back(entry);
    }
    for (const auto& entry : mine) RemoveEntry(list, entry);
}

}  // namespace host::ks

extern "C" {

NTSTATUS KsDefaultAddEventHandler(PIRP Irp, PKSEVENTDATA EventData, PKSEVENT_ENTRY EventEntry) {
    UNREFERENCED_PARAMETER(Irp);
    UNREFERENCED_PARAMETER(EventData);
    KIRQL irql = host::CurrentIrql();
    if (irql != PASSIVE_LEVEL)
        host::Host::Current().verifier().Report(
            "IRQL", "KsDefaultAddEventHandler at IRQL " + std::to_string(irql));
    auto entry = host::ks::Objects().Find<host::ks::EventEntryObject>(
        EventEntry, host::ks::ObjectKind::EventEntry);
    if (entry == nullptr) {
        host::ks::ReportKs("KsDefaultAddEventHandler of an entry kernel streaming did not make");
        return STATUS_INVALID_PARAMETER;
    }
    host::ks::MutexHold lock(&entry->list->mutex);
    if (!entry->linked) InsertTailList(&entry->list->head, &EventEntry->ListEntry);
    entry->linked = true;
    return STATUS_SUCCESS;
}

NTSTATUS KsGenerateEvent(PKSEVENT_ENTRY EntryEvent) {
    KIRQL irql = host::CurrentIrql();
    if (irql > DISPATCH_LEVEL)
        host::Host::Current().verifier().Report("IRQL",
                                                "KsGenerateEvent at IRQL " + std::to_string(irql));
    auto entry = host::ks::Objects().Find<host::ks::EventEntryObject>(
        EntryEvent, host::ks::ObjectKind::EventEntry);
    if (entry == nullptr) {
        host::ks::ReportKs("KsGenerateEvent of an event entry that is not enabled");
        return STATUS_INVALID_PARAMETER;
    }
    ++entry->signals;
    if (host::Host::Current().sync().SpinLocksHeldByCurrentThread() != 0)
        ++entry->signals_under_spin_lock;
    PVOID event = entry->data.NotificationType == KSEVENTF_EVENT_OBJECT
                      ? entry->data.EventObject.Event
                      : static_cast<PVOID>(entry->data.EventHandle.Event);
    KeSetEvent(static_cast<PRKEVENT>(event), IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
}

}  // extern "C"
