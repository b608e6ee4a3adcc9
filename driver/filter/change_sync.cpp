// Change transactions: the BDA support library keeps the filter's topology
// side; a commit first applies the device's tuning request and, when it
// locked, reopens the stream with the PID filter passing everything.
#include "driver/filter/change_sync.h"

#include "driver/device/device_context.h"
#include "driver/frontend/tune_commit.h"
#include "driver/pbda/tuner_filter.h"

namespace {

constexpr ULONG kCommitPidMode = 1;

TunerFilter* RequestFilter(PIRP Irp) {
    return GetTunerFilter(KsGetFilterFromIrp(Irp));
}

ULONG OutputBufferLength(PIRP Irp) {
    return IoGetCurrentIrpStackLocation(Irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

}  // namespace

NTSTATUS StartChanges(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    UNREFERENCED_PARAMETER(Data);
    if (!RequestFilter(Irp)) return STATUS_SUCCESS;
    return BdaStartChanges(Irp);
}

NTSTATUS CheckChanges(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    UNREFERENCED_PARAMETER(Data);
    if (!RequestFilter(Irp)) return STATUS_SUCCESS;
    return BdaCheckChanges(Irp);
}

// The tune's outcome never changes the method's result: it shows in the
// signal statistics and in the stream.
NTSTATUS CommitChanges(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    UNREFERENCED_PARAMETER(Data);
    TunerFilter* filter = RequestFilter(Irp);
    if (!filter) return STATUS_SUCCESS;
    PKSDEVICE device = filter->Device;
    CommitTuneRequest(device);
    DeviceContext* context = GetDeviceContext(device);
    if (context && context->LastTuneLocked) ApplyPidList(device, kCommitPidMode, nullptr, 0);
    return BdaCommitChanges(Irp);
}

NTSTATUS GetChangeState(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    ULONG length = Data ? OutputBufferLength(Irp) : 0;
    if (length == 0) {
        Irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_MORE_ENTRIES;
    }
    // Nothing smaller than the state is written into.
    if (length < sizeof(ULONG)) {
        Irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (!RequestFilter(Irp)) return STATUS_SUCCESS;
    BDA_CHANGE_STATE state = BDA_CHANGES_COMPLETE;
    NTSTATUS status = BdaGetChangeState(Irp, &state);
    if (!NT_SUCCESS(status)) return status;
    *static_cast<ULONG*>(Data) =
        state == BDA_CHANGES_PENDING ? BDA_CHANGES_PENDING : BDA_CHANGES_COMPLETE;
    Irp->IoStatus.Information = sizeof(ULONG);
    return status;
}
