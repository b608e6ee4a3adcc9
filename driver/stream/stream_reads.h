// What the stream reads share: their issue, their counts in the bridge, the
// discard after a stream start and the delivery to the output pin. The
// functions marked "StreamLock held" run inside the device's StreamLock.
#pragma once

#include "driver/device/device_context.h"
#include "driver/usb/usb_bridge.h"

// Reads kept on the stream pipe.
constexpr ULONG kStreamReads = 10;
// Consecutive failed completions after which a read is released, as for a
// device that is gone: a halted endpoint must not spin its reads at
// DISPATCH_LEVEL forever, nor recurse when the bus fails them at once.
constexpr ULONG kStreamReadErrorRun = 8;

// The stream read's driver-context slots. The third differs by pipe type: a
// bulk read keeps its device there for its reissue, an isochronous read the
// length of its buffer, which follows the endpoint's packet size.
enum : ULONG {
    kReadSlotUrb = 0,
    kReadSlotBuffer = 1,
    kReadSlotBulkDevice = 2,
    kReadSlotIsoBufferBytes = 2,
    kReadSlotErrorRun = 3,
};

// A number kept in a driver-context slot of the read's request.
inline ULONG ReadSlotNumber(PIRP Irp, ULONG Slot) {
    return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(Irp->Tail.Overlay.DriverContext[Slot]));
}
inline VOID SetReadSlotNumber(PIRP Irp, ULONG Slot, ULONG Value) {
    Irp->Tail.Overlay.DriverContext[Slot] = reinterpret_cast<PVOID>(ULONG_PTR{Value});
}

// Points the request's next stack location at the bus with the URB, keeps
// the URB and the buffer in their slots, and sets the completion routine,
// called on success, error and cancel with the device as its context.
VOID PrepareStreamRead(PIRP Irp, PURB Urb, PUCHAR Buffer, PIO_COMPLETION_ROUTINE Completion,
                       PKSDEVICE Device);

NTSTATUS IssueBulkRead(PKSDEVICE Device);
NTSTATUS IssueIsoRead(PKSDEVICE Device, ULONG ErrorRun);

// The statuses after which a read is released instead of reissued.
bool StreamReadEnded(NTSTATUS Status);
// The run of failed completions a read carries on with.
ULONG NextErrorRun(ULONG Run, NTSTATUS Status);
// The count of the stream pipe's reads in the bridge, or null without one.
volatile LONG* StreamReadCounter(UsbBridge* Bridge);
// Changes or reads a read count under StreamLock. A count read as 0 means the
// last completion that lowered it has left the lock.
VOID CountStreamRead(DeviceContext* Context, volatile LONG* Counter, LONG Delta);
LONG StreamReadsInFlight(DeviceContext* Context, volatile LONG* Counter);
// Frees the read's URB, buffer and request, then lowers its count: the last
// touch of the bridge, since a stop waiting for the count may free it next.
VOID ReleaseStreamRead(DeviceContext* Context, PIRP Irp, volatile LONG* Counter);

// StreamLock held. False for the first two data completions after a start.
bool PassDiscard(UsbBridge* Bridge);
// StreamLock held. Fills the output pin's next frame once the ring holds one.
VOID FillFrameFromRing(DeviceContext* Context);
// StreamLock held. Hands bytes straight to the output pin's frames, the last
// one ended early.
VOID DeliverToFrames(PKSPIN Pin, const UCHAR* Data, ULONG Length);
