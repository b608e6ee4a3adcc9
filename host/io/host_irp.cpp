/*
 * Lays out a host-owned IRP in a zeroed vector of 64-bit words, with the same header fields a pool
 * IRP gets, and tells the tracker about it on construction and again on destruction, the latter
 * only while a host still exists.
 */
#include "host/io/host_irp.h"

#include "host/host.h"
#include "host/io/irp_tracker.h"
#include "host/kernel/irql.h"

namespace host {

HostIrp::HostIrp(CCHAR stack_size)
    : storage_((IoSizeOfIrp(stack_size) + sizeof(uint64_t) - 1) / sizeof(uint64_t)) {
    irp_ = reinterpret_cast<PIRP>(storage_.data());
    irp_->Type = 6;  // the platform's IRP object type
    irp_->Size = IoSizeOfIrp(stack_size);
    irp_->StackCount = stack_size;
    irp_->CurrentLocation = static_cast<CHAR>(stack_size + 1);
    irp_->ThreadListEntry.Flink = &irp_->ThreadListEntry;
    irp_->ThreadListEntry.Blink = &irp_->ThreadListEntry;
    irp_->RequestorMode = KernelMode;
    irp_->IoStatus.Status = STATUS_NOT_SUPPORTED;
    irp_->Tail.Overlay.Thread = CurrentThread();
    irp_->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(irp_ + 1) + stack_size;
    Host::Current().irps().OnHostIrp(irp_);
}

HostIrp::~HostIrp() {
    if (Host::Exists()) Host::Current().irps().OnHostIrpGone(irp_);
}

}  // namespace host
