// Property and method requests: matched against the automation tables the
// request may reach (automation_tables.h), checked, and handed to the item's
// handler at PASSIVE_LEVEL with the filter control mutex held (a pin's
// requests take its filter's), with copies of the request and data buffer.
// IoStatus.Information is what the handler set; at most the caller's buffer
// is copied back, and only for a status that is not an error. A handler that
// succeeds claiming more bytes than the buffer holds is reported and cut to
// the buffer; with an informational status or a warning (a size answered
// with STATUS_MORE_ENTRIES or STATUS_BUFFER_OVERFLOW) Information stays.
//
// Refusals, in the order they are checked (the handler never runs):
//   request shorter than a KSIDENTIFIER:                 STATUS_INVALID_BUFFER_SIZE
//   node request refusals (automation_tables.h)
//   set in no reachable table:                           STATUS_PROPSET_NOT_FOUND
//   id not in the set:                                   STATUS_NOT_FOUND
//   property: neither GET nor SET, or both:              STATUS_INVALID_PARAMETER
//   property: GET or SET the item has no handler for:    STATUS_INVALID_DEVICE_REQUEST
//   method: type neither KSMETHOD_TYPE_SEND nor the item's own type (without
//           KSMETHOD_TYPE_SOURCE):                       STATUS_INVALID_PARAMETER
//   method: no handler:                                  STATUS_INVALID_DEVICE_REQUEST
//   request shorter than MinProperty / MinMethod:        STATUS_INVALID_BUFFER_SIZE
//   no data buffer while MinData > 0:                    STATUS_BUFFER_OVERFLOW, Information =
//   MinData data buffer shorter than MinData:                    STATUS_BUFFER_TOO_SMALL
// SETSUPPORT succeeds for a known item; BASICSUPPORT calls the item's
// support handler, or answers a ULONG of the supported access flags.
#include "host/ks/automation_tables.h"
#include "host/ks/driver_call.h"
#include "host/ks/ks_dispatch.h"
#include "host/ks/request_copy.h"

namespace host::ks {

namespace {

NTSTATUS CallHandler(PFNKSHANDLER handler, PIRP irp, RequestCopy& copy, FilterObject& filter,
                     const char* what) {
    irp->IoStatus.Information = 0;
    NTSTATUS status;
    {
        MutexHold control(&filter.control_mutex);
        DriverCall call(what);
        status = handler(irp, copy.request(), copy.data());
    }
    if (status == STATUS_PENDING) {
        ReportKs(std::string(what) + " returned STATUS_PENDING");
        status = STATUS_UNSUCCESSFUL;
    }
    ULONG bytes = static_cast<ULONG>(irp->IoStatus.Information);
    // Informational statuses and warnings (STATUS_MORE_ENTRIES,
    // STATUS_BUFFER_OVERFLOW) may name a size larger than the buffer.
    if (status == STATUS_SUCCESS && bytes > copy.data_length()) {
        ReportKs(std::string(what) + " returned " + std::to_string(bytes) + " bytes into a " +
                 std::to_string(copy.data_length()) + "-byte buffer");
        irp->IoStatus.Information = copy.data_length();
    }
    if (!IsError(status)) copy.CopyBack(bytes, what);
    return status;
}

NTSTATUS AnswerAccessFlags(PIRP irp, RequestCopy& copy, ULONG flags) {
    NTSTATUS status = CheckDataLength(irp, copy.data_length(), sizeof(ULONG));
    if (status != STATUS_SUCCESS) return status;
    *static_cast<ULONG*>(copy.data()) = flags;
    irp->IoStatus.Information = sizeof(ULONG);
    copy.CopyBack(sizeof(ULONG), "basic support");
    return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS DispatchProperty(const FilePtr& file, PIRP irp) {
    RequestCopy copy(irp);
    irp->IoStatus.Information = 0;
    if (copy.request_length() < sizeof(KSPROPERTY)) return STATUS_INVALID_BUFFER_SIZE;
    KSPROPERTY property = *copy.request();
    bool topology = (property.Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0;
    ULONG type = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    NTSTATUS status;
    if (!topology && BuiltInProperty(file, irp, copy, &status)) return status;

    Tables tables;
    status = TablesFor(file, copy, topology, &tables);
    if (!NT_SUCCESS(status)) return status;
    bool set_found = false;
    const KSPROPERTY_ITEM* item = FindPropertyItem(tables, property, &set_found);
    if (!set_found) return STATUS_PROPSET_NOT_FOUND;
    if (item == nullptr) return STATUS_NOT_FOUND;

    if (type == KSPROPERTY_TYPE_SETSUPPORT) return STATUS_SUCCESS;
    if (type == KSPROPERTY_TYPE_BASICSUPPORT) {
        if (item->SupportHandler != nullptr)
            return CallHandler(item->SupportHandler, irp, copy, *file->filter,
                               "property support handler");
        ULONG flags = (item->GetPropertyHandler != nullptr ? KSPROPERTY_TYPE_GET : 0) |
                      (item->SetPropertyHandler != nullptr ? KSPROPERTY_TYPE_SET : 0);
        return AnswerAccessFlags(irp, copy, flags);
    }
    if (type != KSPROPERTY_TYPE_GET && type != KSPROPERTY_TYPE_SET) return STATUS_INVALID_PARAMETER;
    PFNKSHANDLER handler =
        type == KSPROPERTY_TYPE_GET ? item->GetPropertyHandler : item->SetPropertyHandler;
    if (handler == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    if (copy.request_length() < item->MinProperty) return STATUS_INVALID_BUFFER_SIZE;
    status = CheckDataLength(irp, copy.data_length(), item->MinData);
    if (status != STATUS_SUCCESS) return status;
    if (type == KSPROPERTY_TYPE_GET) copy.FillOutputWithPattern();
    return CallHandler(
        handler, irp, copy, *file->filter,
        type == KSPROPERTY_TYPE_GET ? "property get handler" : "property set handler");
}

NTSTATUS DispatchMethod(const FilePtr& file, PIRP irp) {
    RequestCopy copy(irp);
    irp->IoStatus.Information = 0;
    if (copy.request_length() < sizeof(KSMETHOD)) return STATUS_INVALID_BUFFER_SIZE;
    KSMETHOD method = *copy.request();
    bool topology = (method.Flags & KSMETHOD_TYPE_TOPOLOGY) != 0;
    ULONG type = method.Flags & ~KSMETHOD_TYPE_TOPOLOGY;

    Tables tables;
    NTSTATUS status = TablesFor(file, copy, topology, &tables);
    if (!NT_SUCCESS(status)) return status;
    bool set_found = false;
    const KSMETHOD_ITEM* item = FindMethodItem(tables, method, &set_found);
    if (!set_found) return STATUS_PROPSET_NOT_FOUND;
    if (item == nullptr) return STATUS_NOT_FOUND;

    if (type == KSMETHOD_TYPE_SETSUPPORT) return STATUS_SUCCESS;
    if (type == KSMETHOD_TYPE_BASICSUPPORT) {
        if (item->SupportHandler != nullptr)
            return CallHandler(item->SupportHandler, irp, copy, *file->filter,
                               "method support handler");
        return AnswerAccessFlags(irp, copy, item->Flags);
    }
    if (type != KSMETHOD_TYPE_SEND && type != (item->Flags & ~KSMETHOD_TYPE_SOURCE))
        return STATUS_INVALID_PARAMETER;
    if (item->MethodHandler == nullptr) return STATUS_INVALID_DEVICE_REQUEST;
    if (copy.request_length() < item->MinMethod) return STATUS_INVALID_BUFFER_SIZE;
    status = CheckDataLength(irp, copy.data_length(), item->MinData);
    if (status != STATUS_SUCCESS) return status;
    return CallHandler(item->MethodHandler, irp, copy, *file->filter, "method handler");
}

}  // namespace host::ks
