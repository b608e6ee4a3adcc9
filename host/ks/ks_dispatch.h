// Kernel streaming's handling of the requests that reach a device: what
// irp_dispatch.cpp hands each kind of request to. Private to host/ks.
#pragma once

#include <memory>

#include "host/ks/ks_objects.h"

namespace host::ks {

using FilePtr = std::shared_ptr<_FILE_OBJECT>;

// IRP_MJ_CREATE and IRP_MJ_CLOSE of filters (filter_lifecycle.cpp) and pins
// (pin_lifecycle.cpp).
NTSTATUS CreateFilter(const FilePtr& file, PIRP irp);
void CloseFilter(const FilePtr& file, PIRP irp);
NTSTATUS CreatePin(const FilePtr& file, PIRP irp);
void ClosePin(const FilePtr& file, PIRP irp);

// Moves the pin to `target` one state at a time, calling SetDeviceState for
// each step; a failing step ends the walk there. The caller holds the filter
// control mutex.
NTSTATUS WalkPinState(PinObject& pin, KSSTATE target);

class RequestCopy;

// The properties kernel streaming answers itself (builtin_properties.cpp):
// KSPROPSETID_Pin's CTYPES and DATAINTERSECTION on a filter,
// KSPROPSETID_Connection's STATE on a pin. False when the request is not one
// of them.
bool BuiltInProperty(const FilePtr& file, PIRP irp, RequestCopy& copy, NTSTATUS* status);

// IOCTL_KS_PROPERTY and IOCTL_KS_METHOD (automation.cpp).
NTSTATUS DispatchProperty(const FilePtr& file, PIRP irp);
NTSTATUS DispatchMethod(const FilePtr& file, PIRP irp);

// IOCTL_KS_ENABLE_EVENT and IOCTL_KS_DISABLE_EVENT (events.cpp).
NTSTATUS EnableEvent(const FilePtr& file, PIRP irp);
NTSTATUS DisableEvent(const FilePtr& file, PIRP irp);
// Disables every event enabled on `list` through `file` (its close).
void DisableEventsOf(_FILE_OBJECT* file, EventList& list);
// The enabled event a client registered with its KSEVENTDATA at `client_data`.
std::shared_ptr<EventEntryObject> FindEnabledEvent(const FilePtr& file, const void* client_data);

// The driver object's dispatch table entries kernel streaming takes over.
void InstallDispatch(PDRIVER_OBJECT driver);

}  // namespace host::ks
