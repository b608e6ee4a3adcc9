// The vendor application's tunes. Id 9 tunes at once to the distance
// between its frequency and offset, without the rounding, range check, reuse
// and parking of the tune commit, and reopens the stream whatever came of
// it. Id 13 stores six tuning values and runs the tune commit.
#include "driver/frontend/front_end.h"
#include "driver/frontend/signal_acquisition.h"
#include "driver/frontend/tune_commit.h"
#include "driver/stream/stream_engine.h"
#include "driver/vendor_control/vendor_control.h"
#include "driver/vendor_control/vendor_request.h"

namespace {

// Frequency, bandwidth and offset.
constexpr ULONG kTuneRequestBytes = 24;
constexpr ULONG kFrequencyOffset = 4;
constexpr ULONG kBandwidthOffset = 8;
constexpr ULONG kOffsetFrequencyOffset = 12;
// The tuning values start at byte 8 and are 4 bytes each, so value i sits at 8 + 4i: Frequency at
// 8 and TuningValue6 at 28.
constexpr ULONG kTuningValuesOffset = 8;
constexpr ULONG kReopenPidMode = 1;

}  // namespace

NTSTATUS SetVendorTune(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    // The length word at byte 0 must be exactly 24; any other length fails before the device
    // context changes.
    if (VendorWord(vendor, 0) != kTuneRequestBytes) return STATUS_UNSUCCESSFUL;
    DeviceContext* context = vendor.Context;
    ULONG khz = VendorWord(vendor, kFrequencyOffset);
    ULONG bandwidth = VendorWord(vendor, kBandwidthOffset);
    ULONG offset = VendorWord(vendor, kOffsetFrequencyOffset);
    context->Frequency = khz;
    context->Bandwidth = bandwidth;
    // The one bandwidth word fills both Bandwidth and SymbolRate, and the two extra tuning values
    // are cleared.
    context->SymbolRate = bandwidth;
    context->OffsetFrequency = offset;
    context->TuningValue5 = 0;
    context->TuningValue6 = 0;

    // Streaming stops before the front end is taken, so no reads run during the tune.
    StopStreaming(vendor.Device);
    AcquireFrontEnd(vendor.Device);
    // Both lock flags are cleared first, so a skipped or failed tune reports unlocked.
    context->LastTuneLocked = 0;
    WriteUCharNoFence(&context->SignalStatus.Locked, 0);
    // The absolute difference, so there is no unsigned wrap: 500000 and 10000 give 490000 in
    // either order. A zero distance or a zero bandwidth skips the tune entirely.
    ULONG distance = khz > offset ? khz - offset : offset - khz;
    if (distance != 0 && bandwidth != 0)
        context->LastTuneLocked = FrontEndTune(vendor.Device, distance) ? 1 : 0;
    if (context->LastTuneLocked) WriteUCharNoFence(&context->SignalStatus.Locked, 1);
    ReleaseFrontEnd();

    // Mode 1 with a null list and a count of zero.
    ApplyPidList(vendor.Device, kReopenPidMode, nullptr, 0);
    return STATUS_SUCCESS;
}

NTSTATUS SetVendorTuningValues(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    // Only requires a non-zero length word; all six values are then read whatever length was
    // given.
    if (VendorWord(vendor, 0) == 0) return STATUS_UNSUCCESSFUL;
    ULONG DeviceContext::*const fields[] = {
        &DeviceContext::Frequency,       &DeviceContext::Bandwidth,    &DeviceContext::SymbolRate,
        &DeviceContext::OffsetFrequency, &DeviceContext::TuningValue5, &DeviceContext::TuningValue6,
    };
    for (ULONG i = 0; i < sizeof(fields) / sizeof(fields[0]); ++i)
        vendor.Context->*fields[i] = VendorWord(vendor, kTuningValuesOffset + i * sizeof(ULONG));
    // Runs only after all six fields are stored, so the commit sees a complete set.
    CommitTuneRequest(vendor.Device);
    return STATUS_SUCCESS;
}
