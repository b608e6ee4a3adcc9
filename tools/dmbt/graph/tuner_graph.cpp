/*
 * Builds the tuner's client graph and drives it. The constructor opens filter factory 0, creates
 * the antenna and transport pins from formats that data intersection returns for fixed ranges,
 * then joins the two pins with KSMETHOD_BDA_CREATE_TOPOLOGY. Tune wraps the RF tuner node's
 * frequency and bandwidth in a START_CHANGES/COMMIT_CHANGES transaction, and ReadSignal reads the
 * tuner's statistics through the antenna pin and the demodulator's through the transport pin. Each
 * failing call goes to Fail, which throws, so a constructor that fails leaves no usable graph.
 */
#include "tools/dmbt/graph/tuner_graph.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "receiver/ts/transport_packet.h"
#include "tools/dmbt/report/status_text.h"

namespace dmbt {

namespace {

// A frame size that is not a multiple of the packet size fails the build, so a frame never ends
// mid-packet.
static_assert(kTransportFrameBytes % receiver::kTsPacketSize == 0,
              "a frame holds whole transport packets");

// Marked [[noreturn]] so callers can write `if (failed) Fail(...)` with nothing after it.
[[noreturn]] void Fail(const std::string& step, NTSTATUS status) {
    throw std::runtime_error(step + " failed with " + StatusText(status));
}

// The ranges a client offers: an antenna connection, and an MPEG-2 transport
// stream in frames of whole packets.
KS_DATARANGE_BDA_ANTENNA AntennaRange() {
    // The `{}` zero-fills every KSDATARANGE field not set below, such as the flags and sample
    // size.
    KS_DATARANGE_BDA_ANTENNA range{};
    range.DataRange.FormatSize = sizeof range;
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_BDA_ANTENNA;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_NONE;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}

KS_DATARANGE_BDA_TRANSPORT TransportRange() {
    KS_DATARANGE_BDA_TRANSPORT range{};
    // FormatSize covers the whole extended structure, BdaTransportInfo included, not just the
    // KSDATARANGE head.
    range.DataRange.FormatSize = sizeof range;
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_STREAM;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT;
    range.BdaTransportInfo.ulcbPhyiscalPacket = receiver::kTsPacketSize;
    range.BdaTransportInfo.ulcbPhyiscalFrame = kTransportFrameBytes;
    return range;
}

}  // namespace

TunerGraph::TunerGraph(host::ks::DeviceHandle device) {
    // Starts as a failure so that, if Open does not write it, the error path still reports a
    // failing status.
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    filter_ = host::ks::FilterHandle::Open(device, 0, &status);
    if (!NT_SUCCESS(status) || !filter_.IsOpen()) Fail("opening the tuner filter", status);

    // The range is kept in a named local so the KSDATARANGE reference handed to CreatePin points
    // into a live full structure.
    const KS_DATARANGE_BDA_ANTENNA antenna = AntennaRange();
    antenna_ = CreatePin(kAntennaPin, antenna.DataRange, "the antenna input pin");
    const KS_DATARANGE_BDA_TRANSPORT transport = TransportRange();
    transport_ = CreatePin(kTransportPin, transport.DataRange, "the transport output pin");

    // The pair is zero-filled first; only the method and the two pin ids are set, and the request
    // sends no output buffer.
    KSM_BDA_PIN_PAIR pair{};
    pair.Method.Set = KSMETHODSETID_BdaDeviceConfiguration;
    pair.Method.Id = KSMETHOD_BDA_CREATE_TOPOLOGY;
    pair.Method.Flags = KSMETHOD_TYPE_WRITE;
    pair.InputPinId = kAntennaPin;
    pair.OutputPinId = kTransportPin;
    status = filter_.Request(IOCTL_KS_METHOD, &pair, sizeof pair, nullptr, 0).status;
    if (!NT_SUCCESS(status)) Fail("KSMETHOD_BDA_CREATE_TOPOLOGY", status);
}

TunerGraph::~TunerGraph() {
    Close();
}

// The pins go before the filter they were created on; the destructor runs this same order.
void TunerGraph::Close() {
    transport_.Close();
    antenna_.Close();
    filter_.Close();
}

host::ks::PinHandle TunerGraph::CreatePin(ULONG pin_id, const KSDATARANGE& range,
                                          const char* name) const {
    const std::string what = name;
    // The size first, then the format itself.
    host::ks::IoResult size = filter_.Intersect(pin_id, range, nullptr, 0);
    // STATUS_BUFFER_OVERFLOW is the expected answer to the sizing call made with no buffer, so it
    // is accepted alongside success; any other failure throws.
    if (size.status != STATUS_BUFFER_OVERFLOW && !NT_SUCCESS(size.status))
        Fail("data intersection on " + what, size.status);
    // A size below KSDATAFORMAT cannot hold even the format header, e.g. 0 bytes ends in "...gave
    // a format of 0 bytes".
    if (size.bytes < sizeof(KSDATAFORMAT))
        throw std::runtime_error("data intersection on " + what + " gave a format of " +
                                 std::to_string(size.bytes) + " bytes");
    // Whole uint64_t words round the buffer up and align it: 100 bytes take 13 words, 104 bytes.
    std::vector<uint64_t> format((size.bytes + 7) / 8);
    host::ks::IoResult got = filter_.Intersect(pin_id, range, format.data(), size.bytes);
    if (!NT_SUCCESS(got.status)) Fail("data intersection on " + what, got.status);

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    // Uses got.bytes, the length the second call actually wrote, not the first estimate.
    host::ks::PinHandle pin = filter_.CreatePin(pin_id, format.data(), got.bytes, &status);
    if (!NT_SUCCESS(status) || !pin.IsOpen()) Fail("creating " + what, status);
    return pin;
}

// A change-sync method with no data; `name` is only the step named in the exception.
void TunerGraph::Change(ULONG method, const char* name) const {
    NTSTATUS status =
        filter_.Method(KSMETHODSETID_BdaChangeSync, method, KSMETHOD_TYPE_NONE, nullptr, 0).status;
    if (!NT_SUCCESS(status)) Fail(name, status);
}

host::VirtualTime TunerGraph::Tune(uint32_t khz, const host::Scheduler& clock) const {
    Change(KSMETHOD_BDA_START_CHANGES, "KSMETHOD_BDA_START_CHANGES");
    // One ULONG is reused for both properties, since each call takes a pointer and a size.
    ULONG value = khz;
    NTSTATUS status = antenna_
                          .SetNodeProperty(kRfTunerNode, KSPROPSETID_BdaFrequencyFilter,
                                           KSPROPERTY_BDA_RF_TUNER_FREQUENCY, &value, sizeof value)
                          .status;
    if (!NT_SUCCESS(status)) Fail("setting the frequency on the RF tuner node", status);
    // The bandwidth goes in MHz, so an 8 MHz channel is sent as the value 8.
    value = kChannelBandwidthMhz;
    status = antenna_
                 .SetNodeProperty(kRfTunerNode, KSPROPSETID_BdaFrequencyFilter,
                                  KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, &value, sizeof value)
                 .status;
    if (!NT_SUCCESS(status)) Fail("setting the bandwidth on the RF tuner node", status);
    // Taken after both property writes and just before the commit, so the caller's measured time
    // covers only COMMIT_CHANGES.
    const host::VirtualTime start = clock.Now();
    Change(KSMETHOD_BDA_COMMIT_CHANGES, "KSMETHOD_BDA_COMMIT_CHANGES");
    return start;
}

uint32_t TunerGraph::GetNodeValue(const host::ks::PinHandle& pin, ULONG node, const GUID& set,
                                  ULONG id, const char* name) const {
    // Reads exactly one ULONG; a failure throws e.g. "reading signal quality failed with ...".
    ULONG value = 0;
    host::ks::IoResult got = pin.GetNodeProperty(node, set, id, &value, sizeof value);
    if (!NT_SUCCESS(got.status)) Fail(std::string("reading ") + name, got.status);
    return value;
}

SignalReading TunerGraph::ReadSignal() const {
    SignalReading reading;
    // Presence and lock reduce any nonzero value to true; strength and quality are passed on as
    // the node reports them.
    reading.present = GetNodeValue(antenna_, kRfTunerNode, KSPROPSETID_BdaSignalStats,
                                   KSPROPERTY_BDA_SIGNAL_PRESENT, "signal present") != 0;
    reading.strength = GetNodeValue(antenna_, kRfTunerNode, KSPROPSETID_BdaSignalStats,
                                    KSPROPERTY_BDA_SIGNAL_STRENGTH, "signal strength");
    // The demodulator's statistics are only asked through the transport pin, its side of the
    // topology.
    reading.locked = GetNodeValue(transport_, kDemodulatorNode, KSPROPSETID_BdaSignalStats,
                                  KSPROPERTY_BDA_SIGNAL_LOCKED, "signal locked") != 0;
    reading.quality = GetNodeValue(transport_, kDemodulatorNode, KSPROPSETID_BdaSignalStats,
                                   KSPROPERTY_BDA_SIGNAL_QUALITY, "signal quality");
    return reading;
}

// Adds the step name to the status so a refused state change throws a readable error.
void TunerGraph::SetAntennaState(KSSTATE state) const {
    NTSTATUS status = antenna_.SetState(state).status;
    if (!NT_SUCCESS(status)) Fail("setting the antenna input pin's state", status);
}

void TunerGraph::SetTransportState(KSSTATE state) const {
    NTSTATUS status = transport_.SetState(state).status;
    if (!NT_SUCCESS(status)) Fail("setting the transport output pin's state", status);
}

}  // namespace dmbt
