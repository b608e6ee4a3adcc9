// An IRP in host memory for a request the host originates itself, such as a
// client's create, close or device control on a kernel-streaming file object.
// It is not pool memory, so the driver's pool accounting and fault injection
// see only the driver's own allocations. Send it with IofCallDriver; the
// completion walk leaves it to its owner, who reads IoStatus afterwards.
#pragma once

#include <vector>

#include "platform/kernel.h"

namespace host {

// Irp->Cancel as one processor sets it while another looks: IoCancelIrp sets
// it before it takes the cancel routine, and whoever sets a routine looks at
// it after; both sides are sequentially consistent, so at least one of them
// sees the other.
inline bool IrpCancelled(const IRP* irp) {
    return __atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) != 0;
}
inline void MarkIrpCancelled(PIRP irp) {
    __atomic_store_n(&irp->Cancel, static_cast<BOOLEAN>(TRUE), __ATOMIC_SEQ_CST);
}

class HostIrp {
  public:
    explicit HostIrp(CCHAR stack_size);
    ~HostIrp();
    HostIrp(const HostIrp&) = delete;
    HostIrp& operator=(const HostIrp&) = delete;

    PIRP get() { return irp_; }
    // The location the first IofCallDriver makes current.
    PIO_STACK_LOCATION first() { return IoGetNextIrpStackLocation(irp_); }

  private:
    std::vector<uint64_t> storage_;  // zeroed, 8-byte aligned
    PIRP irp_;
};

}  // namespace host
