// The I/O manager's side of kernel streaming, as a client uses it: file
// objects opened on a device's filters and on a filter's pins, and the
// requests sent on them. Every call builds an IRP and sends it through
// IofCallDriver to the device's functional device object, where kernel
// streaming's dispatch routines (irp_dispatch.h) take it. Clients call from
// PASSIVE_LEVEL at top level, never from inside a driver callback.
//
// Closing: a client's close marks its handle closed; IRP_MJ_CLOSE goes out
// once no pin opened on the filter remains open, as the platform keeps a
// filter's file object referenced by the pins created on it.
#pragma once

#include <memory>

#include "host/ks/ks_objects.h"

namespace host::ks {

using FilePtr = std::shared_ptr<_FILE_OBJECT>;

struct IoResult {
    NTSTATUS status = STATUS_SUCCESS;
    ULONG bytes = 0;  // IoStatus.Information
};

// Null with the status when the open fails.
FilePtr OpenFilterFile(DeviceHandle device, ULONG factory_index, NTSTATUS* status);
FilePtr OpenPinFile(const FilePtr& filter, ULONG pin_id, const void* format, ULONG format_size,
                    NTSTATUS* status);
// IRP_MJ_DEVICE_CONTROL: `input` travels as Type3InputBuffer, `output` as UserBuffer.
IoResult SendIoControl(const FilePtr& file, ULONG ioctl, const void* input, ULONG input_length,
                       void* output, ULONG output_length);
void CloseHandle(const FilePtr& file);
// Closes the file object and every pin opened on it now, whoever still holds them.
void CloseFileNow(const FilePtr& file);

}  // namespace host::ks
