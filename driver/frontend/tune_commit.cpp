// The tune commit and the PID list apply. Each runs its bridge exchanges
// under the front end's ExchangeLock, and names its own device for them: with
// several receivers, the front end's current device may be another one. The
// stream is stopped and restarted outside that lock.
#include "driver/frontend/tune_commit.h"

#include "driver/device/device_context.h"
#include "driver/frontend/bridge_commands.h"
#include "driver/frontend/signal_acquisition.h"
#include "driver/frontend/tuner.h"
#include "driver/stream/stream_engine.h"
#include "driver/usb/usb_bridge.h"

namespace {

constexpr ULONG kWholeMhzAboveKhz = 474000;
constexpr ULONG kLowestKhz = 450000;
constexpr ULONG kHighestKhz = 880000;
constexpr ULONG kKhzPerMhz = 1000;
constexpr ULONG kTunedBandwidthMhz = 8;
constexpr ULONG kParkMhz = 466;
// Lets the stream's last reads settle before the tuner moves.
constexpr ULONG kSettlingMs = 100;

constexpr USHORT kPassAllPid = 0x1FFF;
constexpr ULONG kPassAllMode = 2;

// Above the threshold a request goes to the nearest whole MHz, halves upwards.
ULONG RoundRequest(ULONG Khz) {
    if (Khz <= kWholeMhzAboveKhz) return Khz;
    return (Khz + kKhzPerMhz / 2) / kKhzPerMhz * kKhzPerMhz;
}

// The lock byte is the device's own (its tunes and its status reports).
bool StillLockedOn(DeviceContext* Context, ULONG Khz) {
    return Context->LastTunedFrequency == Khz &&
           Context->LastTunedBandwidth == kTunedBandwidthMhz &&
           ReadUCharNoFence(&Context->SignalStatus.Locked) != 0;
}

// ExchangeLock held, CurrentDevice naming the device.
VOID ParkTuner(DeviceContext* Context) {
    Context->LastTuneLocked = 0;
    WriteUCharNoFence(&Context->SignalStatus.Locked, 0);
    TunerSetFrequency(kParkMhz);
}

}  // namespace

VOID CommitTuneRequest(PKSDEVICE Device) {
    DeviceContext* context = GetDeviceContext(Device);
    if (!context) return;
    StopStreaming(Device);
    SleepMs(kSettlingMs);

    ULONG khz = RoundRequest(context->Frequency);
    AcquireFrontEnd(Device);
    if (ReadULongNoFence(&context->Started) == 1 && khz >= kLowestKhz && khz <= kHighestKhz) {
        if (StillLockedOn(context, khz)) {
            context->LastTuneLocked = 1;
        } else {
            context->LastTuneLocked = 0;
            WriteUCharNoFence(&context->SignalStatus.Locked, 0);
            context->LastTuneLocked = FrontEndTune(Device, khz) ? 1 : 0;
        }
        context->LastTunedFrequency = khz;
        context->LastTunedBandwidth = kTunedBandwidthMhz;
        WriteUCharNoFence(&context->SignalStatus.Locked, context->LastTuneLocked ? 1 : 0);
        if (context->LastTuneLocked != 1) ParkTuner(context);
    } else {
        // A stopped device refuses the exchanges: nothing moves.
        ParkTuner(context);
    }
    ReleaseFrontEnd();
}

VOID ApplyPidList(PKSDEVICE Device, ULONG Mode, const USHORT* Pids, LONG Count) {
    DeviceContext* context = GetDeviceContext(Device);
    if (!context || ReadULongNoFence(&context->Started) == 0) return;
    StopStreaming(Device);

    AcquireFrontEnd(Device);
    if (Count == 0) {
        const USHORT passAll[] = {kPassAllPid};
        BridgeSetPidFilter(passAll, 1, kPassAllMode);
    } else if (Count > 0 && static_cast<ULONG>(Count) <= kMaxPidTableEntries && Pids) {
        BridgeSetPidFilter(Pids, static_cast<ULONG>(Count), Mode);
    }
    ReleaseFrontEnd();

    StartStreaming(Device);
}
