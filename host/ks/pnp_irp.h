// The request the PnP manager hands a device callback (start, stop, remove,
// capabilities, power). It is host memory rather than pool, so that the
// driver's pool fault injection counts only the driver's own allocations; the
// callbacks read it and never complete it.
#pragma once

#include <cstring>
#include <vector>

#include "platform/kernel.h"

namespace host::ks {

class PnpIrp {
  public:
    PnpIrp(PDEVICE_OBJECT fdo, UCHAR major, UCHAR minor)
        : storage_((IoSizeOfIrp(fdo->StackSize) + sizeof(uint64_t) - 1) / sizeof(uint64_t)) {
        irp_ = reinterpret_cast<PIRP>(storage_.data());
        irp_->Type = 6;
        irp_->Size = IoSizeOfIrp(fdo->StackSize);
        irp_->StackCount = fdo->StackSize;
        irp_->CurrentLocation = fdo->StackSize;
        irp_->IoStatus.Status = STATUS_NOT_SUPPORTED;
        irp_->Tail.Overlay.CurrentStackLocation =
            reinterpret_cast<PIO_STACK_LOCATION>(irp_ + 1) + fdo->StackSize - 1;
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp_);
        stack->MajorFunction = major;
        stack->MinorFunction = minor;
        stack->DeviceObject = fdo;
    }
    PnpIrp(const PnpIrp&) = delete;
    PnpIrp& operator=(const PnpIrp&) = delete;

    PIRP get() { return irp_; }
    PIO_STACK_LOCATION stack() { return IoGetCurrentIrpStackLocation(irp_); }

  private:
    std::vector<uint64_t> storage_;  // zeroed, 8-byte aligned
    PIRP irp_;
};

}  // namespace host::ks
