// The signal statistics of the tuner and demodulator nodes, synthesised from
// the device's raw figures so that a locked signal always reads high.
#include "driver/device/signal_status.h"
#include "driver/nodes/node_property_values.h"

NTSTATUS GetSignalStrength(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    DeviceContext* context = NodeRequestDevice(Irp);
    if (!context) return STATUS_UNSUCCESSFUL;
    return ReturnNodeValue(Irp, Data, ReportedSignalStrength(context->SignalStatus));
}

NTSTATUS GetSignalQuality(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    DeviceContext* context = NodeRequestDevice(Irp);
    if (!context) return STATUS_UNSUCCESSFUL;
    return ReturnNodeValue(Irp, Data, ReportedSignalQuality(context->SignalStatus));
}

NTSTATUS GetSignalLocked(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    DeviceContext* context = NodeRequestDevice(Irp);
    if (!context) return STATUS_UNSUCCESSFUL;
    return ReturnNodeValue(Irp, Data, ReportedSignalLocked(context->SignalStatus) ? 1 : 0);
}
