// The IRQL of each thread, as the platform keeps it per processor. Host code
// that runs driver callbacks at a raised level (completion routines, DPCs)
// uses IrqlScope so that the level is restored however the callback returns.
#pragma once

#include "platform/kernel.h"

namespace host {

// Raises the calling thread to `level` for the life of the scope. Raising to a
// lower level than the current one is reported, as KeRaiseIrql does; so is a
// scope that ends at another level than it raised to (a callback that returned
// with a spin lock held, or that lowered the IRQL it was called at).
class IrqlScope {
  public:
    explicit IrqlScope(KIRQL level = DISPATCH_LEVEL);
    ~IrqlScope();
    IrqlScope(const IrqlScope&) = delete;
    IrqlScope& operator=(const IrqlScope&) = delete;

  private:
    KIRQL old_;
    KIRQL level_;
};

// The calling thread's IRQL (same as KeGetCurrentIrql, for host code).
KIRQL CurrentIrql();

// The thread's identity as the platform's KTHREAD pointer: stable for the
// life of the thread, never dereferenced.
PKTHREAD CurrentThread();

}  // namespace host
