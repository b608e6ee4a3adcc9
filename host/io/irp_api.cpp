// The platform's IRP entry points: allocation, the threaded device-control
// request, passing a request down, the completion walk and cancellation.
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"
#include "host/io/host_irp.h"
#include "host/io/irp_tracker.h"
#include "host/kernel/irql.h"
#include "host/kernel/pool.h"
#include "host/kernel/text.h"
#include "host/verifier/verifier.h"

namespace {

constexpr CSHORT kIrpObjectType = 6;  // the platform's object type number

void Report(const std::string& detail) {
    host::Host::Current().verifier().Report("irp", detail);
}

// Only reports: the call goes on at the wrong IRQL.
void CheckIrql(const char* function, KIRQL highest) {
    KIRQL irql = host::CurrentIrql();
    if (irql > highest) {
        host::Host::Current().verifier().Report(
            "IRQL", std::string(function) + " at IRQL " + std::to_string(irql));
    }
}

void InitializeIrp(PIRP irp, USHORT packet_size, CCHAR stack_size) {
    std::memset(irp, 0, packet_size);
    irp->Type = kIrpObjectType;
    irp->Size = packet_size;
    irp->StackCount = stack_size;
    // Stack locations follow the header directly in memory, so irp + 1 is the first one. With
    // stack_size 3, CurrentLocation starts at 4 and the current pointer sits one past the third
    // location; IofCallDriver steps both down before a driver sees the IRP.
    irp->CurrentLocation = static_cast<CHAR>(stack_size + 1);
    irp->ThreadListEntry.Flink = &irp->ThreadListEntry;
    irp->ThreadListEntry.Blink = &irp->ThreadListEntry;
    // One past the last location: the first IoCallDriver steps onto the last one.
    irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + stack_size;
}

PIRP AllocateIrp(CCHAR stack_size, host::IrpTracker::Origin origin, const host::CallSite& site,
                 const char* function) {
    // CCHAR is signed, so zero and negative sizes are both refused here with a report and null.
    if (stack_size < 1) {
        Report(std::string(function) + " with a stack size of " + std::to_string(stack_size) +
               ", at " + site.Describe());
        return nullptr;
    }
    host::Host& host = host::Host::Current();
    USHORT size = IoSizeOfIrp(stack_size);
    // Taken from the host pool under kIrpTag, so the pool counts it. A null from the pool is
    // passed back without a report of its own here.
    auto* irp =
        static_cast<PIRP>(host.pool().Allocate(NonPagedPool, size, host::kIrpTag, site, function));
    if (irp == nullptr) return nullptr;
    InitializeIrp(irp, size, stack_size);
    // Recorded only after initialization succeeds; this also clears any freed mark left at a
    // reused address.
    host.irps().OnAllocated(irp, origin, site);
    return irp;
}

// The I/O manager's own end of a threaded request: the caller's status block
// and event, then the request is released.
void FinishThreadedRequest(PIRP irp) {
    host::Host& host = host::Host::Current();
    if (irp->UserIosb != nullptr) *irp->UserIosb = irp->IoStatus;
    // Read before the free because the IRP's memory is gone afterwards. The event is set last, so
    // a waiter that wakes finds its status block already filled.
    PKEVENT event = irp->UserEvent;
    host.irps().OnFreed(irp);
    host.pool().Free(irp, false, 0, host::CallSite::Capture(__builtin_return_address(0), false),
                     "IofCompleteRequest");
    if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

// With SL_INVOKE_ON_CANCEL, a cancelled IRP runs the routine whatever its status. Otherwise
// NT_SUCCESS picks the flag: STATUS_CANCELLED without the cancel flag needs SL_INVOKE_ON_ERROR.
bool ShouldInvoke(UCHAR control, const IRP* irp) {
    if (host::IrpCancelled(irp) && (control & SL_INVOKE_ON_CANCEL)) return true;
    if (NT_SUCCESS(irp->IoStatus.Status)) return (control & SL_INVOKE_ON_SUCCESS) != 0;
    return (control & SL_INVOKE_ON_ERROR) != 0;
}

}  // namespace

extern "C" {

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota) {
    UNREFERENCED_PARAMETER(ChargeQuota);
    CheckIrql("IoAllocateIrp", DISPATCH_LEVEL);
    // Origin Allocated marks an IRP the caller must free with IoFreeIrp; completing it to the top
    // with no routine that takes it back is reported.
    return AllocateIrp(StackSize, host::IrpTracker::Origin::Allocated,
                       host::CallSite::Capture(__builtin_return_address(0), true), "IoAllocateIrp");
}

VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
    host::IrpTracker& tracker = host::Host::Current().irps();
    // Both refusals report and leave the memory untouched, so an IRP a driver still holds is not
    // wiped under it.
    if (tracker.IsInFlight(Irp)) {
        Report("IoInitializeIrp of IRP " + host::AddressText(Irp) +
               ", which is still inside a driver, at " +
               host::DescribeCodeAddress(__builtin_return_address(0)));
        return;
    }
    if (PacketSize < IoSizeOfIrp(StackSize)) {
        Report("IoInitializeIrp of IRP " + host::AddressText(Irp) + " with " +
               std::to_string(PacketSize) + " bytes, too few for " + std::to_string(StackSize) +
               " stack location(s)");
        return;
    }
    InitializeIrp(Irp, PacketSize, StackSize);
    // Creates a record if the IRP was unknown, so IoCancelIrp accepts it; for a known IRP only
    // in_flight is cleared and its origin is kept.
    tracker.OnInitialized(Irp);
}

VOID IoFreeIrp(PIRP Irp) {
    host::Host& host = host::Host::Current();
    host::CallSite site = host::CallSite::Capture(__builtin_return_address(0), false);
    // The freed-address memory tells a double free apart from a pointer that was never an
    // allocated IRP.
    if (!host.irps().IsLiveIrp(Irp)) {
        Report("IoFreeIrp of " + host::AddressText(Irp) +
               (host.irps().WasFreed(Irp) ? ", which was freed already, at "
                                          : ", which is not an IRP from IoAllocateIrp, at ") +
               site.Describe());
        return;
    }
    if (host.irps().IsInFlight(Irp)) {
        Report("IoFreeIrp of IRP " + host::AddressText(Irp) +
               ", which is still inside a driver, at " + site.Describe());
        return;
    }
    // Forgotten before the block goes back, so the tracker's pool listener does not report it as
    // released with ExFreePool.
    host.irps().OnFreed(Irp);
    host.pool().Free(Irp, false, 0, site, "IoFreeIrp");
}

PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength, PVOID OutputBuffer,
                                   ULONG OutputBufferLength, BOOLEAN InternalDeviceIoControl,
                                   PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock) {
    CheckIrql("IoBuildDeviceIoControlRequest", APC_LEVEL);
    // Sized from the target device so that every driver in its stack gets a location. The request
    // is set up on the next location, which the first IofCallDriver makes current.
    PIRP irp = AllocateIrp(DeviceObject->StackSize, host::IrpTracker::Origin::Threaded,
                           host::CallSite::Capture(__builtin_return_address(0), true),
                           "IoBuildDeviceIoControlRequest");
    if (irp == nullptr) return nullptr;
    irp->RequestorMode = KernelMode;
    irp->UserIosb = IoStatusBlock;
    irp->UserEvent = Event;
    // No system buffer is made: SystemBuffer stays zero from initialization, and the output goes
    // only through UserBuffer.
    irp->UserBuffer = OutputBuffer;
    irp->Tail.Overlay.Thread = host::CurrentThread();
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction =
        InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    // Buffers travel as the caller gave them (what METHOD_NEITHER requests see).
    next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
    return irp;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    CheckIrql("IofCallDriver", DISPATCH_LEVEL);
    // CurrentLocation 1 means the last location is already current. A fresh IRP with 2 locations
    // starts at 3 and can be passed down twice.
    if (Irp->CurrentLocation <= 1) {
        Report("IofCallDriver of IRP " + host::AddressText(Irp) + " to device " +
               host::AddressText(DeviceObject) + ": no stack location left (" +
               std::to_string(Irp->StackCount) + " in the IRP), at " +
               host::DescribeCodeAddress(__builtin_return_address(0)));
        return STATUS_INVALID_PARAMETER;
    }
    IoSetNextIrpStackLocation(Irp);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    stack->DeviceObject = DeviceObject;
    if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
        Report("IofCallDriver of IRP " + host::AddressText(Irp) + " with major function " +
               std::to_string(stack->MajorFunction));
        // Steps back so the IRP's locations are as they were before this call.
        IoSkipCurrentIrpStackLocation(Irp);
        return STATUS_INVALID_PARAMETER;
    }
    // Marks the IRP in flight and clears taken_back before dispatch, so an earlier take-back no
    // longer sends a later completion to the I/O manager's own ending.
    host::Host::Current().irps().OnCalled(Irp);
    return DeviceObject->DriverObject->MajorFunction[stack->MajorFunction](DeviceObject, Irp);
}

VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
    UNREFERENCED_PARAMETER(PriorityBoost);
    CheckIrql("IofCompleteRequest", DISPATCH_LEVEL);
    host::Host& host = host::Host::Current();
    host::IrpTracker& tracker = host.irps();
    // Checked before any field is read: a freed IRP's memory is not touched.
    if (tracker.WasFreed(Irp)) {
        Report("IofCompleteRequest of IRP " + host::AddressText(Irp) +
               ", which was completed and freed already, at " +
               host::DescribeCodeAddress(__builtin_return_address(0)));
        return;
    }
    if (Irp->IoStatus.Status == STATUS_PENDING) {
        Report("IofCompleteRequest of IRP " + host::AddressText(Irp) + " with STATUS_PENDING, at " +
               host::DescribeCodeAddress(__builtin_return_address(0)));
        return;
    }
    // Reached when the owner of a threaded request completes it again after taking it back: every
    // location is done, so the request gets its ending instead of the report below.
    if (Irp->CurrentLocation == Irp->StackCount + 1 && tracker.IsTakenBack(Irp)) {
        // A threaded request its owner took back: the I/O manager's own end.
        FinishThreadedRequest(Irp);
        return;
    }
    if (Irp->CurrentLocation > Irp->StackCount) {
        // Every location has been completed already: the request is back with
        // its originator (or was never sent).
        Report("IofCompleteRequest of IRP " + host::AddressText(Irp) +
               ", which is already complete (no driver holds it), at " +
               host::DescribeCodeAddress(__builtin_return_address(0)));
        return;
    }
    tracker.OnCompleting(Irp);
    // Captured before any routine runs, because a routine may free the IRP; used below to tell
    // such a free apart from a take-back.
    bool allocated = tracker.IsLiveIrp(Irp);
    // Each routine must return at the IRQL it was called at; this is the reference.
    KIRQL irql = host::CurrentIrql();
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
        // The location's pending bit becomes Irp->PendingReturned before its routine runs.
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        UCHAR control = stack->Control;
        // Cleared before the call, so the location holds no stale routine if the IRP is sent down
        // again.
        stack->Control = 0;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        IoSkipCurrentIrpStackLocation(Irp);
        if (routine != nullptr && ShouldInvoke(control, Irp)) {
            // The routine belongs to the driver one location up, and gets its
            // device object (none when it sent the request without a location
            // of its own).
            PDEVICE_OBJECT device = Irp->CurrentLocation <= Irp->StackCount
                                        ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject
                                        : nullptr;
            // A routine that takes the request back may free it: nothing of
            // the IRP is read once it returns, only its address looked up.
            const bool at_last_location = Irp->CurrentLocation > Irp->StackCount;
            NTSTATUS status = routine(device, Irp, context);
            if (host::CurrentIrql() != irql) {
                host.verifier().Report(
                    "IRQL", "completion routine " +
                                host::DescribeCodeAddress(reinterpret_cast<void*>(routine)) +
                                " returned at IRQL " + std::to_string(host::CurrentIrql()) +
                                ", called at " + std::to_string(irql));
            }
            // Ends the walk: the locations above stay unwalked and nothing of the IRP is read. For
            // example, a request from IoBuildDeviceIoControlRequest whose routine sits on its only
            // sent location is marked taken back, and its owner's later completion takes the
            // branch near the top.
            if (status == STATUS_MORE_PROCESSING_REQUIRED) {
                // Its owner has it back. A threaded request taken back at its
                // last location is finished by the owner's own completion.
                if (at_last_location && tracker.IsThreaded(Irp)) tracker.OnTakenBack(Irp);
                return;
            }
            // A routine that frees the IRP yet lets the walk go on would leave the loop reading
            // freed memory, so the walk stops here.
            if (allocated && !tracker.IsLiveIrp(Irp)) {
                Report("completion routine " +
                       host::DescribeCodeAddress(reinterpret_cast<void*>(routine)) + " freed IRP " +
                       host::AddressText(Irp) +
                       " but did not return STATUS_MORE_PROCESSING_REQUIRED");
                return;
            }
        } else if (Irp->PendingReturned && Irp->CurrentLocation <= Irp->StackCount) {
            // No routine ran: the pending state moves up to the location above, as
            // IoMarkIrpPending sets SL_PENDING_RETURNED on the current one.
            IoMarkIrpPending(Irp);
        }
    }
    // Completed to the top. A threaded request is finished here; an IRP from IoAllocateIrp is left
    // with nobody to free it; an IRP with no host allocation on record stays with its owner.
    if (tracker.IsThreaded(Irp)) {
        FinishThreadedRequest(Irp);
    } else if (allocated) {
        Report("IRP " + host::AddressText(Irp) + " allocated at " + tracker.DescribeSite(Irp) +
               " completed to the top with no completion routine that takes it back: "
               "nobody frees it");
    }
}

BOOLEAN IoCancelIrp(PIRP Irp) {
    CheckIrql("IoCancelIrp", DISPATCH_LEVEL);
    host::Host& host = host::Host::Current();
    // Any IRP with a tracker record counts, including one that only IofCallDriver or
    // IoInitializeIrp recorded, not only pool IRPs.
    if (!host.irps().IsKnownIrp(Irp)) {
        Report("IoCancelIrp of " + host::AddressText(Irp) +
               (host.irps().WasFreed(Irp) ? ", which was completed and freed already, at "
                                          : ", which is not a live IRP, at ") +
               host::DescribeCodeAddress(__builtin_return_address(0)));
        return FALSE;
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Cancel stays set even when no routine is found, so a driver that sets a routine later can
    // see it.
    host::MarkIrpCancelled(Irp);
    // Swapping in null under the lock means a routine runs at most once, even when two cancels
    // race.
    PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The cancel routine releases the cancel spin lock itself.
    Irp->CancelIrql = irql;
    // The device of the current location, or null when the IRP has been completed through every
    // location.
    PDEVICE_OBJECT device = Irp->CurrentLocation <= Irp->StackCount
                                ? IoGetCurrentIrpStackLocation(Irp)->DeviceObject
                                : nullptr;
    routine(device, Irp);
    return TRUE;
}

}  // extern "C"
