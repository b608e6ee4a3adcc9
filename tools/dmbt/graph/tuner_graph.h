// The receiver's BDA filter as the platform's TV stack drives it, through the
// client graph API: open the filter, create the antenna input pin and the
// transport output pin with the formats data intersection gives, join them,
// then tune in change transactions and read the signal back through the
// nodes. The RF tuner node is reached through the antenna input pin, the
// demodulator node through the transport output pin: that is the topology's
// joint.
//
// Every step that fails throws std::runtime_error naming the step and the
// status, e.g. "creating the transport output pin failed with 0xC000009D".
#pragma once

#include <cstdint>

#include "host/graph/graph.h"
#include "host/kernel/scheduler.h"

namespace dmbt {

constexpr ULONG kAntennaPin = 0;
constexpr ULONG kTransportPin = 1;
constexpr ULONG kRfTunerNode = 0;
constexpr ULONG kDemodulatorNode = 1;
// The one channel width of DMB-T/H here.
constexpr uint32_t kChannelBandwidthMhz = 8;
// 512 transport packets of 188 bytes: the frame the transport pin asks for.
constexpr uint32_t kTransportFrameBytes = 96256;

// The statistics as the nodes report them.
struct SignalReading {
    bool present = false;   // RF tuner node
    uint32_t strength = 0;  // RF tuner node
    bool locked = false;    // demodulator node
    uint32_t quality = 0;   // demodulator node
};

class TunerGraph {
  public:
    // Opens factory 0 of `device` and builds the graph.
    explicit TunerGraph(host::ks::DeviceHandle device);
    ~TunerGraph();
    TunerGraph(const TunerGraph&) = delete;
    TunerGraph& operator=(const TunerGraph&) = delete;

    // START_CHANGES; the frequency (kHz) and the bandwidth on the RF tuner
    // node; COMMIT_CHANGES. Returns the virtual time at the commit's start;
    // the clock's Now() after it is its end.
    host::VirtualTime Tune(uint32_t khz, const host::Scheduler& clock) const;
    SignalReading ReadSignal() const;

    // Walks a pin to `state` (the platform walks it one state at a time).
    void SetAntennaState(KSSTATE state) const;
    void SetTransportState(KSSTATE state) const;
    const host::ks::PinHandle& transport() const { return transport_; }
    // The media center's PBDA requests go to the filter itself.
    const host::ks::FilterHandle& filter() const { return filter_; }

    // The pins, then the filter.
    void Close();

  private:
    host::ks::PinHandle CreatePin(ULONG pin_id, const KSDATARANGE& range, const char* name) const;
    void Change(ULONG method, const char* name) const;
    uint32_t GetNodeValue(const host::ks::PinHandle& pin, ULONG node, const GUID& set, ULONG id,
                          const char* name) const;

    host::ks::FilterHandle filter_;
    host::ks::PinHandle antenna_;
    host::ks::PinHandle transport_;
};

}  // namespace dmbt
