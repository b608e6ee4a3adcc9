// The tests' stand-in for a function driver: requests with their own IRP,
// sent to a PDO as internal device controls with a URB, and watched until the
// bus completes them.
#pragma once

#include <cstdint>
#include <vector>

#include "host/kernel/scheduler.h"
#include "platform/usb.h"

namespace usb_test {

class UrbRequest {
  public:
    UrbRequest(PDEVICE_OBJECT pdo, PURB urb);
    ~UrbRequest();  // frees the IRP once the bus gave it back
    UrbRequest(const UrbRequest&) = delete;
    UrbRequest& operator=(const UrbRequest&) = delete;

    NTSTATUS Send();  // what IofCallDriver returned
    // Runs the clock until the request completes or `limit` passes.
    bool Wait(host::VirtualTime limit = host::Seconds(5));

    PIRP irp() const { return irp_; }
    bool done() const { return done_; }
    NTSTATUS status() const { return status_; }
    host::VirtualTime completed_at() const { return completed_at_; }
    KIRQL completion_irql() const { return completion_irql_; }
    int completions() const { return completions_; }

  private:
    static NTSTATUS OnComplete(PDEVICE_OBJECT device, PIRP irp, PVOID context);

    PDEVICE_OBJECT pdo_;
    PURB urb_;
    PIRP irp_ = nullptr;
    bool done_ = false;
    int completions_ = 0;
    NTSTATUS status_ = STATUS_PENDING;
    host::VirtualTime completed_at_ = 0;
    KIRQL completion_irql_ = 0;
};

// Sends the URB and waits for it; the request's final status.
NTSTATUS SubmitAndWait(PDEVICE_OBJECT pdo, PURB urb);

struct Selection {
    NTSTATUS status = STATUS_PENDING;
    USBD_STATUS usbd_status = 0;
    USBD_CONFIGURATION_HANDLE configuration = nullptr;
    USBD_INTERFACE_INFORMATION interface {};  // without its pipe list
    std::vector<USBD_PIPE_INFORMATION> pipes;
};

// Reads the whole configuration descriptor and selects the interface's
// alternate setting 1, as the receiver's driver does.
Selection SelectAlternateOne(PDEVICE_OBJECT pdo);

URB BulkUrb(USBD_PIPE_HANDLE pipe, bool in, void* buffer, ULONG length, bool short_ok = true);
URB PipeUrb(USHORT function, USBD_PIPE_HANDLE pipe);
URB DescriptorUrb(UCHAR type, UCHAR index, void* buffer, ULONG length);

}  // namespace usb_test
