// The signal statistics of the tuner and demodulator nodes, synthesised from
// the bridge's raw figures so that a locked signal always reads high.
#include "driver/common/node_property_values.h"
#include "driver/frontend/front_end.h"

NTSTATUS GetSignalStrength(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    return ReturnNodeValue(Irp, Data, ReportedSignalStrength());
}

NTSTATUS GetSignalQuality(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    return ReturnNodeValue(Irp, Data, ReportedSignalQuality());
}

NTSTATUS GetSignalLocked(PIRP Irp, PKSIDENTIFIER Request, PVOID Data) {
    UNREFERENCED_PARAMETER(Request);
    return ReturnNodeValue(Irp, Data, ReportedSignalLocked() ? 1 : 0);
}
