// The vendor application's PID filter: its own list and mode, programmed
// between a stream stop and a restart.
#include "driver/frontend/bridge_commands.h"
#include "driver/frontend/tune_commit.h"
#include "driver/stream/stream_engine.h"
#include "driver/vendor_control/vendor_control.h"
#include "driver/vendor_control/vendor_request.h"

namespace {

// Mode, count and room for 17 PIDs.
constexpr ULONG kPidRequestBytes = 40;
constexpr ULONG kModeOffset = 4;
constexpr ULONG kCountOffset = 8;
constexpr ULONG kPidsOffset = 10;

}  // namespace

NTSTATUS SetVendorPidFilter(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    VendorRequest vendor;
    NTSTATUS status = OpenVendorRequest(Irp, Request, Data, kVendorBufferBytes, &vendor);
    if (!NT_SUCCESS(status)) return status;
    if (VendorWord(vendor, 0) != kPidRequestBytes) return STATUS_UNSUCCESSFUL;
    ULONG mode = VendorWord(vendor, kModeOffset);
    LONG count = vendor.Buffer[kCountOffset];
    // Only a list the bridge's table can hold is ever read; a longer one
    // restarts the stream without programming anything.
    USHORT pids[kMaxPidTableEntries] = {};
    for (ULONG i = 0; i < kMaxPidTableEntries && i < static_cast<ULONG>(count); ++i) {
        const UCHAR* pid = vendor.Buffer + kPidsOffset + 2 * i;
        pids[i] = static_cast<USHORT>(pid[0] | pid[1] << 8);
    }
    StopStreaming(vendor.Device);
    ApplyPidList(vendor.Device, mode, pids, count);
    return STATUS_SUCCESS;
}
