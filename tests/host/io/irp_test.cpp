/*
 * Tests the simulated I/O manager's IRP handling on a two-driver stack. The test allocates or
 * builds a request and sends it to the upper device. The upper dispatch forwards it, with a
 * completion routine, to the lower device, which answers as Stack says. Dispatch, cancel and
 * completion routines are plain functions, so they reach the test's state through g_stack, which
 * SetUp sets and TearDown clears, and they record each call in Stack::trace. The tests cover
 * completion climbing the stack, invoke flags, pending and cancelled requests, threaded requests
 * the I/O manager frees, and misuses the verifier reports.
 */
#include <string>
#include <vector>

#include "host/io/io_manager.h"
#include "host/io/irp_tracker.h"
#include "host/kernel/pool.h"
#include "host/kernel/scheduler.h"
#include "host/kernel/sync_objects.h"
#include "platform/kernel.h"
#include "tests/host/kernel_test.h"

namespace {

// Only passed through as a control code and checked on the stack location; the lower driver never
// reads it.
constexpr ULONG kSubmitIoctl = 0x220003;

// A two-driver stack: "upper" forwards every request to "lower" with a
// completion routine; "lower" answers as the test configures it. The
// originator is the test itself.
struct Stack {
    // Complete answers at once, and CompleteTwice also calls IoCompleteRequest a second time. Pend
    // holds the request in `pending`, and PendCancellable sets LowerCancel before doing the same.
    enum class LowerAnswer { Complete, CompleteTwice, Pend, PendCancellable };
    LowerAnswer answer = LowerAnswer::Complete;
    NTSTATUS lower_status = STATUS_SUCCESS;
    ULONG_PTR lower_information = 0;
    // The invoke flags for the upper driver's completion routine; by default it runs on every
    // outcome.
    UCHAR upper_invoke = SL_INVOKE_ON_SUCCESS | SL_INVOKE_ON_ERROR | SL_INVOKE_ON_CANCEL;
    // What UpperCompletion returns. STATUS_MORE_PROCESSING_REQUIRED stops the walk up at the upper
    // driver.
    NTSTATUS upper_result = STATUS_SUCCESS;
    // The request the lower driver holds. LowerCancel and CompletePending clear it before
    // completing it.
    PIRP pending = nullptr;
    PDEVICE_OBJECT upper = nullptr;
    PDEVICE_OBJECT lower = nullptr;
    std::vector<std::string> trace;
    // The IRQL at which the originator's routine last ran.
    KIRQL routine_irql = PASSIVE_LEVEL;
    bool upper_saw_pending_returned = false;
};

// Points at the running test's Stack only between SetUp and TearDown.
Stack* g_stack = nullptr;

// Names devices in the trace. The originator's routine receives a null device, which prints as
// "none".
std::string Name(PDEVICE_OBJECT device) {
    if (device == nullptr) return "none";
    return device == g_stack->upper ? "upper" : device == g_stack->lower ? "lower" : "other";
}

VOID LowerCancel(PDEVICE_OBJECT device, PIRP irp) {
    g_stack->trace.push_back("cancel routine on " + Name(device) + " at IRQL " +
                             std::to_string(KeGetCurrentIrql()));
    // The routine is entered holding the cancel spin lock. It releases the lock, restoring the
    // IRQL saved in CancelIrql, before completing the request.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    g_stack->pending = nullptr;
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS LowerDispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    g_stack->trace.push_back("lower got major " + std::to_string(stack->MajorFunction) + " on " +
                             Name(device));
    switch (g_stack->answer) {
        case Stack::LowerAnswer::Complete:
        case Stack::LowerAnswer::CompleteTwice:
            irp->IoStatus.Status = g_stack->lower_status;
            irp->IoStatus.Information = g_stack->lower_information;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            if (g_stack->answer == Stack::LowerAnswer::CompleteTwice)
                IoCompleteRequest(irp, IO_NO_INCREMENT);
            return g_stack->lower_status;
        // Falls through, so a cancellable request is pended the same way, with its cancel routine
        // already set.
        case Stack::LowerAnswer::PendCancellable:
            IoSetCancelRoutine(irp, LowerCancel);
            [[fallthrough]];
        case Stack::LowerAnswer::Pend:
            // Marking the request pending before returning STATUS_PENDING is what makes
            // PendingReturned set as completion climbs the stack.
            IoMarkIrpPending(irp);
            g_stack->pending = irp;
            return STATUS_PENDING;
    }
    // Reached only for an answer value the switch does not list.
    return STATUS_UNSUCCESSFUL;
}

// Completes the request the lower driver holds, as a bus would: at DISPATCH_LEVEL.
void CompletePending() {
    // Forgets the request and clears its cancel routine before completing it, so a later
    // IoCancelIrp finds no routine to call.
    PIRP irp = g_stack->pending;
    g_stack->pending = nullptr;
    IoSetCancelRoutine(irp, nullptr);
    // A default IrqlScope raises the IRQL to DISPATCH_LEVEL until the function returns, as the
    // pending test's check of routine_irql confirms.
    host::IrqlScope dispatch;
    irp->IoStatus.Status = g_stack->lower_status;
    irp->IoStatus.Information = g_stack->lower_information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS UpperCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    UNREFERENCED_PARAMETER(context);
    g_stack->trace.push_back("upper routine on " + Name(device) + " with status " +
                             std::to_string(irp->IoStatus.Status));
    g_stack->upper_saw_pending_returned = irp->PendingReturned != FALSE;
    // A routine that sees PendingReturned marks its own location pending again, so the mark
    // carries on to the locations above.
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    return g_stack->upper_result;
}

NTSTATUS UpperDispatch(PDEVICE_OBJECT device, PIRP irp) {
    UNREFERENCED_PARAMETER(device);
    // Gives the lower driver the same major function and parameters, then sets the completion
    // routine in that location, where it runs once the lower driver completes.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, UpperCompletion, nullptr,
                           (g_stack->upper_invoke & SL_INVOKE_ON_SUCCESS) != 0,
                           (g_stack->upper_invoke & SL_INVOKE_ON_ERROR) != 0,
                           (g_stack->upper_invoke & SL_INVOKE_ON_CANCEL) != 0);
    return IoCallDriver(g_stack->lower, irp);
}

NTSTATUS OriginatorCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
    UNREFERENCED_PARAMETER(context);
    g_stack->trace.push_back("originator routine on " + Name(device) + " with status " +
                             std::to_string(irp->IoStatus.Status) +
                             (irp->Cancel ? ", cancelled" : ""));
    g_stack->routine_irql = KeGetCurrentIrql();
    // Stops the walk so the I/O manager leaves the request to the test, which then frees it with
    // IoFreeIrp.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

class IrpTest : public KernelTest {
  protected:
    void SetUp() override {
        g_stack = &stack_;
        lower_driver_ = host::CreateDriverObject("\\Driver\\lower");
        upper_driver_ = host::CreateDriverObject("\\Driver\\upper");
        lower_driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = LowerDispatch;
        upper_driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = UpperDispatch;
        stack_.lower = host::CreateDeviceObject(lower_driver_, 1, 0);
        stack_.upper = host::CreateDeviceObject(upper_driver_, 1, 16);
        // The upper device sits above the lower one, so a request sent to it reaches both drivers.
        host::AttachDeviceObject(stack_.upper, stack_.lower);
    }

    void TearDown() override {
        // Deletes the drivers upper first, the reverse of attaching, then clears g_stack before
        // the base class's teardown.
        host::DeleteDriverObject(upper_driver_);
        host::DeleteDriverObject(lower_driver_);
        g_stack = nullptr;
        KernelTest::TearDown();
    }

    // A request from IoAllocateIrp with a completion routine of the test's.
    PIRP NewRequest(CCHAR stack_size = 2) {
        // Two locations by default, one per driver. The originator keeps none; it sets its routine
        // in the location the upper driver will use.
        PIRP irp = IoAllocateIrp(stack_size, FALSE);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        IoSetCompletionRoutine(irp, OriginatorCompletion, nullptr, TRUE, TRUE, TRUE);
        return irp;
    }

    Stack stack_;
    PDRIVER_OBJECT lower_driver_ = nullptr;
    PDRIVER_OBJECT upper_driver_ = nullptr;
};

TEST_F(IrpTest, AllocatedIrpStartsAboveItsStackLocations) {
    PIRP irp = IoAllocateIrp(3, FALSE);
    ASSERT_NE(irp, nullptr);
    EXPECT_EQ(irp->StackCount, 3);
    // With 3 locations, CurrentLocation starts at 4, one past the last. The current-location
    // pointer lies just beyond the three locations that follow the IRP header.
    EXPECT_EQ(irp->CurrentLocation, 4);
    EXPECT_EQ(irp->Size, IoSizeOfIrp(3));
    EXPECT_EQ(IoGetCurrentIrpStackLocation(irp), reinterpret_cast<PIO_STACK_LOCATION>(irp + 1) + 3);
    EXPECT_FALSE(irp->Cancel);
    EXPECT_EQ(irp->CancelRoutine, nullptr);
    EXPECT_TRUE(host().irps().IsLiveIrp(irp));
    // The whole IRP size is charged to the pool under kIrpTag.
    EXPECT_EQ(host().pool().OutstandingBytes(host::kIrpTag), IoSizeOfIrp(3));
    IoFreeIrp(irp);
    EXPECT_FALSE(host().irps().IsLiveIrp(irp));
}

TEST_F(IrpTest, CompletionWalksUpThroughEachRoutineUntilMoreProcessingRequired) {
    stack_.lower_status = STATUS_UNSUCCESSFUL;
    PIRP irp = NewRequest();
    // Each routine sees the lower driver's status. STATUS_UNSUCCESSFUL prints as -1073741823
    // through std::to_string, and IRP_MJ_INTERNAL_DEVICE_CONTROL prints as major 15.
    EXPECT_EQ(IoCallDriver(stack_.upper, irp), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(stack_.trace,
              (std::vector<std::string>{"lower got major 15 on lower",
                                        "upper routine on upper with status -1073741823",
                                        "originator routine on none with status -1073741823"}));
    EXPECT_FALSE(host().irps().IsInFlight(irp));
    // Once completion has climbed past both drivers, a two-location request is back at 3.
    EXPECT_EQ(irp->CurrentLocation, 3) << "back above its locations";
    IoFreeIrp(irp);
}

TEST_F(IrpTest, ADriverThatStopsTheWalkCompletesAgainLater) {
    stack_.upper_result = STATUS_MORE_PROCESSING_REQUIRED;
    PIRP irp = NewRequest();
    IoCallDriver(stack_.upper, irp);
    // Only the lower dispatch and the upper routine ran; the originator's routine did not.
    ASSERT_EQ(stack_.trace.size(), 2u) << "the walk stopped in the upper driver";
    // Completing again resumes the walk from the upper driver's level, so the originator's routine
    // runs with the status already set.
    IoCompleteRequest(irp, IO_NO_INCREMENT);  // the upper driver finishes its work
    ASSERT_EQ(stack_.trace.size(), 3u);
    EXPECT_EQ(stack_.trace[2], "originator routine on none with status 0");
    IoFreeIrp(irp);
}

struct InvokeCase {
    const char* name;
    UCHAR invoke;
    NTSTATUS status;
    bool cancelled;
    bool called;
};

TEST_F(IrpTest, ARoutineRunsOnlyForTheOutcomesItAskedFor) {
    // Error includes warnings such as STATUS_BUFFER_OVERFLOW. The cancel flag needs irp->Cancel
    // set; a status of STATUS_CANCELLED alone does not call the routine.
    const InvokeCase cases[] = {
        {"success asked, success", SL_INVOKE_ON_SUCCESS, STATUS_SUCCESS, false, true},
        {"success asked, error", SL_INVOKE_ON_SUCCESS, STATUS_UNSUCCESSFUL, false, false},
        {"error asked, error", SL_INVOKE_ON_ERROR, STATUS_DEVICE_NOT_CONNECTED, false, true},
        {"error asked, warning", SL_INVOKE_ON_ERROR, STATUS_BUFFER_OVERFLOW, false, true},
        {"error asked, success", SL_INVOKE_ON_ERROR, STATUS_SUCCESS, false, false},
        {"cancel asked, cancelled", SL_INVOKE_ON_CANCEL, STATUS_CANCELLED, true, true},
        {"cancel asked, not cancelled", SL_INVOKE_ON_CANCEL, STATUS_CANCELLED, false, false},
        {"nothing asked", 0, STATUS_SUCCESS, false, false},
    };
    for (const InvokeCase& c : cases) {
        SCOPED_TRACE(c.name);
        stack_.trace.clear();
        stack_.upper_invoke = c.invoke;
        stack_.lower_status = c.status;
        PIRP irp = NewRequest();
        irp->Cancel = c.cancelled;
        IoCallDriver(stack_.upper, irp);
        // The trace holds the lower dispatch, then the upper routine when it runs, then the
        // originator's routine.
        ASSERT_EQ(stack_.trace.size(), c.called ? 3u : 2u);
        EXPECT_EQ(stack_.trace[1].rfind("upper routine", 0) == 0, c.called);
        IoFreeIrp(irp);
    }
}

TEST_F(IrpTest, APendingRequestCompletesLaterAtDispatchLevelWithPendingReturned) {
    stack_.answer = Stack::LowerAnswer::Pend;
    PIRP irp = NewRequest();
    EXPECT_EQ(IoCallDriver(stack_.upper, irp), STATUS_PENDING);
    EXPECT_TRUE(host().irps().IsInFlight(irp));
    // The completion runs 125 microseconds of virtual time later, when the scheduler drains.
    host().scheduler().After(host::Microseconds(125), CompletePending, "completion");
    host().scheduler().RunUntilIdle();
    EXPECT_TRUE(stack_.upper_saw_pending_returned);
    EXPECT_TRUE(irp->PendingReturned) << "marked on the way up";
    EXPECT_EQ(stack_.routine_irql, DISPATCH_LEVEL);
    EXPECT_FALSE(host().irps().IsInFlight(irp));
    IoFreeIrp(irp);
}

TEST_F(IrpTest, AThreadedRequestFillsTheStatusBlockSetsTheEventAndFreesItself) {
    for (bool pend : {false, true}) {
        SCOPED_TRACE(pend ? "pending" : "completed at once");
        stack_.answer = pend ? Stack::LowerAnswer::Pend : Stack::LowerAnswer::Complete;
        stack_.lower_status = STATUS_BUFFER_OVERFLOW;
        stack_.lower_information = 42;
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IO_STATUS_BLOCK iosb{};
        int input = 7;
        int output = 0;
        // Passing TRUE builds an internal device control. The input buffer goes into
        // Type3InputBuffer and the output buffer into UserBuffer.
        PIRP irp = IoBuildDeviceIoControlRequest(kSubmitIoctl, stack_.upper, &input, sizeof input,
                                                 &output, sizeof output, TRUE, &event, &iosb);
        ASSERT_NE(irp, nullptr);
        EXPECT_EQ(irp->StackCount, 2);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        EXPECT_EQ(next->MajorFunction, IRP_MJ_INTERNAL_DEVICE_CONTROL);
        EXPECT_EQ(next->Parameters.DeviceIoControl.IoControlCode, kSubmitIoctl);
        EXPECT_EQ(next->Parameters.DeviceIoControl.InputBufferLength, sizeof input);
        EXPECT_EQ(next->Parameters.DeviceIoControl.OutputBufferLength, sizeof output);
        EXPECT_EQ(next->Parameters.DeviceIoControl.Type3InputBuffer, &input);
        EXPECT_EQ(irp->UserBuffer, &output);

        host::VirtualTime start = host().scheduler().Now();
        NTSTATUS status = IoCallDriver(stack_.upper, irp);
        if (pend) {
            EXPECT_EQ(status, STATUS_PENDING);
            host().scheduler().After(host::Milliseconds(1), CompletePending, "completion");
            LARGE_INTEGER timeout;
            // A negative timeout is relative, counted in 100-nanosecond units.
            timeout.QuadPart = -10000000;  // one second
            EXPECT_EQ(KeWaitForSingleObject(&event, Suspended, KernelMode, FALSE, &timeout),
                      STATUS_SUCCESS);
            // Virtual time advanced exactly the 1 ms to the completion, so the wait ended on the
            // event rather than at the one-second timeout.
            EXPECT_EQ(host().scheduler().Now() - start, host::Milliseconds(1));
        } else {
            // A warning status such as STATUS_BUFFER_OVERFLOW is returned as is, and the event is
            // already signalled.
            EXPECT_EQ(status, STATUS_BUFFER_OVERFLOW);
            EXPECT_EQ(KeReadStateEvent(&event), 1);
        }
        EXPECT_EQ(iosb.Status, STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(iosb.Information, 42u);
        // In both paths the I/O manager freed the threaded request once it completed.
        EXPECT_EQ(host().irps().LiveIrps(), 0u) << "the I/O manager freed the request";
    }
}

TEST_F(IrpTest, ADeviceControlToADriverWithoutAHandlerIsRefused) {
    // The lower driver's IRP_MJ_DEVICE_CONTROL entry was never set, so it holds the default
    // handler, which refuses the request.
    upper_driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] =
        lower_driver_->MajorFunction[IRP_MJ_DEVICE_CONTROL];  // the default
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP irp = IoBuildDeviceIoControlRequest(kSubmitIoctl, stack_.upper, nullptr, 0, nullptr, 0,
                                             TRUE, &event, &iosb);
    EXPECT_EQ(IoCallDriver(stack_.upper, irp), STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(iosb.Status, STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(IrpTest, CompletingTwiceIsReported) {
    CollectViolations();
    stack_.answer = Stack::LowerAnswer::CompleteTwice;
    PIRP irp = NewRequest();
    IoCallDriver(stack_.upper, irp);
    ExpectOneViolation("irp: IofCompleteRequest of IRP");
    IoFreeIrp(irp);

    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK iosb{};
    PIRP threaded = IoBuildDeviceIoControlRequest(kSubmitIoctl, stack_.upper, nullptr, 0, nullptr,
                                                  0, TRUE, &event, &iosb);
    // A threaded request is freed when its first completion finishes, so the second completion
    // finds it freed already.
    IoCallDriver(stack_.upper, threaded);
    ExpectOneViolation("which was completed and freed already");
}

TEST_F(IrpTest, CompletingWithStatusPendingIsReported) {
    CollectViolations();
    stack_.answer = Stack::LowerAnswer::Pend;
    PIRP irp = NewRequest();
    IoCallDriver(stack_.upper, irp);
    // The held request is completed with STATUS_PENDING as its status, and that completion is
    // reported.
    stack_.pending->IoStatus.Status = STATUS_PENDING;
    IoCompleteRequest(stack_.pending, IO_NO_INCREMENT);
    ExpectOneViolation("with STATUS_PENDING");
    CompletePending();
    IoFreeIrp(irp);
}

TEST_F(IrpTest, FreeingAnIrpInsideADriverIsReportedAndLeavesItAlone) {
    CollectViolations();
    stack_.answer = Stack::LowerAnswer::Pend;
    PIRP irp = NewRequest();
    IoCallDriver(stack_.upper, irp);
    // A free while the lower driver still holds the request is refused and reported, and the IRP
    // stays live. After completion the next free succeeds, and a third free is reported.
    IoFreeIrp(irp);
    ExpectOneViolation("which is still inside a driver");
    EXPECT_TRUE(host().irps().IsLiveIrp(irp));
    CompletePending();
    IoFreeIrp(irp);
    IoFreeIrp(irp);
    ExpectOneViolation("IoFreeIrp of");
}

TEST_F(IrpTest, SendingWithNoStackLocationLeftIsReported) {
    CollectViolations();
    PIRP irp = IoAllocateIrp(1, FALSE);
    // With one location, taking it leaves none for the lower driver, so the call is refused and no
    // dispatch runs.
    IoSetNextIrpStackLocation(irp);  // the originator keeps the only location
    EXPECT_EQ(IoCallDriver(stack_.lower, irp), STATUS_INVALID_PARAMETER);
    ExpectOneViolation("no stack location left");
    EXPECT_TRUE(stack_.trace.empty());
    IoFreeIrp(irp);
}

TEST_F(IrpTest, AnAllocatedIrpCompletedToTheTopIsReported) {
    CollectViolations();
    PIRP irp = IoAllocateIrp(2, FALSE);
    // No completion routine is set, so nothing takes the allocated request back after the lower
    // driver completes it.
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoCallDriver(stack_.upper, irp);
    ExpectOneViolation("completed to the top with no completion routine that takes it back");
    IoFreeIrp(irp);
}

TEST_F(IrpTest, CancelRunsTheCancelRoutineAtDispatchWithTheCancelLock) {
    stack_.answer = Stack::LowerAnswer::PendCancellable;
    PIRP irp = NewRequest();
    EXPECT_EQ(IoCallDriver(stack_.upper, irp), STATUS_PENDING);
    // TRUE means a cancel routine was found and called. It runs at DISPATCH_LEVEL, which prints as
    // IRQL 2, and STATUS_CANCELLED prints as -1073741536.
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(stack_.trace, (std::vector<std::string>{
                                "lower got major 15 on lower", "cancel routine on lower at IRQL 2",
                                "upper routine on upper with status -1073741536",
                                "originator routine on none with status -1073741536, cancelled"}));
    // Afterwards the IRQL is back at PASSIVE_LEVEL and no spin lock remains held.
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_EQ(host().sync().HeldSpinLocks(), 0u);
    EXPECT_FALSE(IoCancelIrp(irp)) << "no cancel routine left";
    IoFreeIrp(irp);
}

TEST_F(IrpTest, CancellingWithoutACancelRoutineOnlyMarksTheIrp) {
    stack_.answer = Stack::LowerAnswer::Pend;
    PIRP irp = NewRequest();
    IoCallDriver(stack_.upper, irp);
    // With no cancel routine the call returns FALSE, but Cancel stays set, and the originator's
    // routine later sees it.
    EXPECT_FALSE(IoCancelIrp(irp));
    EXPECT_TRUE(irp->Cancel);
    EXPECT_EQ(host().sync().HeldSpinLocks(), 0u);
    stack_.lower_status = STATUS_CANCELLED;
    CompletePending();
    EXPECT_EQ(stack_.trace.back(), "originator routine on none with status -1073741536, cancelled");
    IoFreeIrp(irp);
}

TEST_F(IrpTest, CancellingAFreedIrpIsReported) {
    CollectViolations();
    PIRP irp = IoAllocateIrp(1, FALSE);
    IoFreeIrp(irp);
    EXPECT_FALSE(IoCancelIrp(irp));
    ExpectOneViolation("which was completed and freed already");
}

TEST_F(IrpTest, AFreedIrpIsNotHandedOutAgainWhileAStalePointerMayStillUseIt) {
    // A stale pointer to a freed IRP must keep finding the freed IRP, not
    // a new request that took its memory, for a while after the free.
    PIRP freed = IoAllocateIrp(1, FALSE);
    IoFreeIrp(freed);
    std::vector<PIRP> later;
    // Two hundred allocations of the same size never reuse the freed IRP's address.
    for (int i = 0; i < 200; ++i) {
        later.push_back(IoAllocateIrp(1, FALSE));
        EXPECT_NE(later.back(), freed) << "allocation " << i;
    }
    for (PIRP irp : later) IoFreeIrp(irp);
    CollectViolations();
    // The stale pointer is still recognised as an IRP that was freed.
    EXPECT_FALSE(IoCancelIrp(freed));
    ExpectOneViolation("which was completed and freed already");
}

// Kept out of line so the allocation site in the outstanding report names this function.
__attribute__((noinline)) PIRP StartStalledRead() {
    PIRP irp = IoAllocateIrp(2, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, OriginatorCompletion, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(g_stack->upper, irp);
    return irp;
}

TEST_F(IrpTest, AnIrpNotFreedIsReportedWithItsSiteAndWhetherInFlight) {
    stack_.answer = Stack::LowerAnswer::Pend;
    PIRP irp = StartStalledRead();
    // The single report line gives the IRP, its stack-location count, the site that allocated it,
    // and that it is still inside a driver.
    std::vector<std::string> report = host().irps().OutstandingReport();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0].rfind("irp: IRP ", 0), 0u) << report[0];
    EXPECT_NE(report[0].find("with 2 stack location(s) allocated at "), std::string::npos)
        << report[0];
    EXPECT_NE(report[0].find("StartStalledRead+0x"), std::string::npos) << report[0];
    EXPECT_NE(report[0].find("still inside a driver"), std::string::npos) << report[0];
    CompletePending();
    IoFreeIrp(irp);
}

TEST_F(IrpTest, ReinitializingAnIrpMakesItReusable) {
    PIRP irp = NewRequest();
    IoCallDriver(stack_.upper, irp);
    // Reinitializing resets CurrentLocation to 3 for two locations and clears the old completion
    // routine, so the test sets the routine again before sending.
    IoInitializeIrp(irp, IoSizeOfIrp(2), 2);
    EXPECT_EQ(irp->CurrentLocation, 3);
    EXPECT_EQ(IoGetNextIrpStackLocation(irp)->CompletionRoutine, nullptr);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    IoSetCompletionRoutine(irp, OriginatorCompletion, nullptr, TRUE, TRUE, TRUE);
    stack_.trace.clear();
    IoCallDriver(stack_.upper, irp);
    EXPECT_EQ(stack_.trace.size(), 3u);
    IoFreeIrp(irp);
}

}  // namespace
