/*
 * Builds and sends client IRPs on filter and pin file objects, and decides when each one may get
 * IRP_MJ_CLOSE. Opening adds the file object to the PnP object table before IRP_MJ_CREATE and
 * removes it if the open fails. A pin file records its filter as parent and joins the filter's
 * weak children list. Closing takes two steps: a handle close sets handle_closed, and TrySendClose
 * sends IRP_MJ_CLOSE only for an open, not yet closed file with no open children, then retries the
 * parent. Every entry point except CloseFileNow reports calls made from a driver callback or above
 * PASSIVE_LEVEL.
 */
#include "host/ks/file_objects.h"

#include <cstring>

#include "host/host.h"
#include "host/io/host_irp.h"
#include "host/kernel/irql.h"
#include "host/ks/driver_call.h"
#include "host/ks/pnp_harness.h"

namespace host::ks {

namespace {

ObjectTable& Objects() {
    return Host::Current().pnp().objects();
}

// Only reports; the client call still goes ahead.
void CheckClient(const char* what) {
    if (CurrentIrql() != PASSIVE_LEVEL || InsideDriverCallback()) {
        ReportKs(std::string(what) +
                 " from inside a driver callback or above PASSIVE_LEVEL; "
                 "clients call from top level");
    }
}

// The IRP is sized to the device's StackSize and only its first stack location is filled. Buffers
// are set only for IRP_MJ_DEVICE_CONTROL, so CREATE and CLOSE carry none. The result is read from
// IoStatus right after IofCallDriver, so for a request left pending it is whatever IoStatus held
// at that moment.
IoResult Send(const FilePtr& file, UCHAR major, ULONG ioctl, const void* input, ULONG input_length,
              void* output, ULONG output_length) {
    PDEVICE_OBJECT device = file->DeviceObject;
    HostIrp irp(device->StackSize);
    PIO_STACK_LOCATION stack = irp.first();
    stack->MajorFunction = major;
    stack->FileObject = file.get();
    if (major == IRP_MJ_DEVICE_CONTROL) {
        stack->Parameters.DeviceIoControl.IoControlCode = ioctl;
        stack->Parameters.DeviceIoControl.InputBufferLength = input_length;
        stack->Parameters.DeviceIoControl.OutputBufferLength = output_length;
        // The caller's pointers go in as they are and nothing is copied here, so both buffers must
        // stay valid until Send returns.
        stack->Parameters.DeviceIoControl.Type3InputBuffer = const_cast<void*>(input);
        irp.get()->UserBuffer = output;
    }
    irp.get()->Tail.Overlay.OriginalFileObject = file.get();
    NTSTATUS status = IofCallDriver(device, irp.get());
    if (status == STATUS_PENDING) ReportKs("a kernel-streaming request was left pending");
    return IoResult{irp.get()->IoStatus.Status,
                    static_cast<ULONG>(irp.get()->IoStatus.Information)};
}

bool HasOpenChildren(const FilePtr& file) {
    // Children are held weakly; an expired pin counts as closed.
    for (const auto& weak : file->children) {
        FilePtr child = weak.lock();
        if (child && child->open) return true;
    }
    return false;
}

void TrySendClose(const FilePtr& file) {
    // For example, a filter whose handle is closed but which still has one open pin returns here.
    // When that pin's own close goes out, it retries its parent and the filter's close is sent
    // then.
    if (!file->open || file->close_sent || !file->handle_closed || HasOpenChildren(file)) return;
    file->close_sent = true;
    Send(file, IRP_MJ_CLOSE, 0, nullptr, 0, nullptr, 0);
    Objects().Remove(file.get());
    // Taking the parent out drops the pin's strong reference to its filter, and the retry lets a
    // filter whose handle was closed earlier get its own close now.
    FilePtr parent = std::move(file->parent);
    file->parent = nullptr;
    if (parent) TrySendClose(parent);
}

FilePtr Open(FilePtr file, NTSTATUS* status) {
    // The entry exists before CREATE so the dispatch can find the file object. A CREATE that
    // reports success but leaves file->open unset also counts as a failure, and the status is
    // passed back as returned.
    Objects().Add(file.get(), ObjectKind::File, file->device->ksdevice, file);
    IoResult result = Send(file, IRP_MJ_CREATE, 0, nullptr, 0, nullptr, 0);
    *status = result.status;
    if (!NT_SUCCESS(result.status) || !file->open) {
        Objects().Remove(file.get());
        return nullptr;
    }
    return file;
}

}  // namespace

FilePtr OpenFilterFile(DeviceHandle device, ULONG factory_index, NTSTATUS* status) {
    CheckClient("opening a filter");
    std::shared_ptr<DeviceNode> node = Host::Current().pnp().Node(device);
    if (node == nullptr || !Host::Current().pnp().IsPresent(device)) {
        *status = STATUS_NO_SUCH_DEVICE;
        return nullptr;
    }
    auto file = std::make_shared<_FILE_OBJECT>();
    file->DeviceObject = node->fdo;
    file->kind = FileKind::Filter;
    file->device = node.get();
    file->factory_index = factory_index;
    return Open(std::move(file), status);
}

FilePtr OpenPinFile(const FilePtr& filter, ULONG pin_id, const void* format, ULONG format_size,
                    NTSTATUS* status) {
    CheckClient("creating a pin");
    // Refuses a filter whose close was already sent, and a pin file given as the filter.
    if (filter == nullptr || !filter->open || filter->close_sent ||
        filter->kind != FileKind::Filter) {
        *status = STATUS_INVALID_HANDLE;
        return nullptr;
    }
    auto file = std::make_shared<_FILE_OBJECT>();
    file->DeviceObject = filter->DeviceObject;
    file->RelatedFileObject = filter.get();
    file->kind = FileKind::Pin;
    file->device = filter->device;
    file->pin_id = pin_id;
    // A null format gives size 0 whatever format_size says.
    file->format_size = format == nullptr ? 0 : format_size;
    // Rounds up to 8-byte words, keeping the copy aligned: a 20-byte format takes 3 words, or 24
    // bytes.
    file->format.assign((file->format_size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
    if (file->format_size != 0) std::memcpy(file->format.data(), format, file->format_size);
    FilePtr opened = Open(std::move(file), status);
    if (opened) {
        // Parent and child are linked only after a successful open, so a failed pin create never
        // holds its filter.
        opened->parent = filter;
        filter->children.push_back(opened);
    }
    return opened;
}

IoResult SendIoControl(const FilePtr& file, ULONG ioctl, const void* input, ULONG input_length,
                       void* output, ULONG output_length) {
    CheckClient("a kernel-streaming request");
    if (file == nullptr || !file->open || file->close_sent)
        return IoResult{STATUS_INVALID_HANDLE, 0};
    return Send(file, IRP_MJ_DEVICE_CONTROL, ioctl, input, input_length, output, output_length);
}

void CloseHandle(const FilePtr& file) {
    // A repeated close is ignored before the client check, so only the first close is checked and
    // reported.
    if (file == nullptr || file->handle_closed) return;
    CheckClient("closing a handle");
    file->handle_closed = true;
    TrySendClose(file);
}

void CloseFileNow(const FilePtr& file) {
    if (file == nullptr) return;
    std::vector<FilePtr> children;
    for (const auto& weak : file->children)
        if (FilePtr child = weak.lock()) children.push_back(child);
    // Pins close first, depth first, so HasOpenChildren no longer blocks the parent below. Each
    // pin's close also retries the parent, so the filter may already be closed by then, and
    // close_sent makes the later attempt a no-op.
    for (const FilePtr& child : children) CloseFileNow(child);
    file->handle_closed = true;
    TrySendClose(file);
}

}  // namespace host::ks
