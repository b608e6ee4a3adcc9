// The stream-pointer entry points. Both run at up to DISPATCH_LEVEL on any
// thread; they find the pin's frame pool through the object table, so a pin
// closed meanwhile is never touched through a stale address.
#include "host/host.h"
#include "host/kernel/irql.h"
#include "host/ks/driver_call.h"
#include "host/ks/frame_pool.h"
#include "host/ks/ks_objects.h"
#include "host/verifier/verifier.h"

namespace {

void CheckIrql(const char* function) {
    KIRQL irql = host::CurrentIrql();
    if (irql > DISPATCH_LEVEL)
        host::Host::Current().verifier().Report(
            "IRQL", std::string(function) + " at IRQL " + std::to_string(irql));
}

}  // namespace

extern "C" {

PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer(PKSPIN Pin, KSSTREAM_POINTER_STATE State) {
    CheckIrql("KsPinGetLeadingEdgeStreamPointer");
    auto pin = host::Host::Current().pnp().objects().Find<host::ks::PinObject>(
        Pin, host::ks::ObjectKind::Pin);
    if (pin == nullptr) {
        host::ks::ReportKs("KsPinGetLeadingEdgeStreamPointer of " +
                           std::string(Pin == nullptr ? "a null pin" : "a pin that is not open"));
        return nullptr;
    }
    if (State != KSSTREAM_POINTER_STATE_LOCKED) {
        // The leading edge is only ever taken locked here: an unlocked pointer
        // would let the frame move under the driver.
        host::ks::ReportKs("KsPinGetLeadingEdgeStreamPointer asked for an unlocked pointer");
        return nullptr;
    }
    if (pin->frames == nullptr) return nullptr;
    return pin->frames->LockLeadingEdge();
}

NTSTATUS KsStreamPointerAdvanceOffsetsAndUnlock(PKSSTREAM_POINTER StreamPointer, ULONG InUsed,
                                                ULONG OutUsed, BOOLEAN Eject) {
    UNREFERENCED_PARAMETER(InUsed);  // an output pin has no input side
    CheckIrql("KsStreamPointerAdvanceOffsetsAndUnlock");
    auto pool = host::Host::Current().pnp().objects().Find<host::ks::FramePool>(
        StreamPointer, host::ks::ObjectKind::StreamPointer);
    if (pool == nullptr) {
        host::ks::ReportKs(
            "KsStreamPointerAdvanceOffsetsAndUnlock of an address that is no "
            "stream pointer");
        return STATUS_INVALID_PARAMETER;
    }
    return pool->AdvanceAndUnlock(StreamPointer, OutUsed, Eject != FALSE);
}

}  // extern "C"
