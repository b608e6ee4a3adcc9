// Receivers plugged and driven the way the TV stack drives them: a filter
// opened on the device, its antenna and transport pins connected, the tuning
// set on the RF tuner node and committed, the pins run, and the transport
// stream taken from the output pin's frames. Tests compare the frames with
// what the receiver sent on its stream endpoint.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/stream/transport_format.h"
#include "driver/stream/ts_ring_buffer.h"
#include "host/graph/frame_consumers.h"
#include "host/graph/graph.h"
#include "receiver/air/broadcast_plan.h"
#include "receiver/usb/endpoints.h"
#include "tests/e2e/driver_fixture.h"

namespace e2e {

constexpr ULONG kCityNewsKhz = 474000;  // decodes at once on the built-in air
constexpr ULONG kQuietKhz = 554000;     // nothing on the air there
constexpr ULONG kParkKhz = 466000;
constexpr ULONG kRfTunerNode = 0;
constexpr ULONG kDemodulatorNode = 1;

inline KS_DATARANGE_BDA_ANTENNA AntennaFormat() {
    KS_DATARANGE_BDA_ANTENNA range{};
    range.DataRange.FormatSize = sizeof(range);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_BDA_ANTENNA;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_NONE;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}

inline KS_DATARANGE_BDA_TRANSPORT TransportFormat() {
    KS_DATARANGE_BDA_TRANSPORT range{};
    range.DataRange.FormatSize = sizeof(range);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_STREAM;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT;
    range.BdaTransportInfo.ulcbPhyiscalPacket = kTsPacketBytes;
    range.BdaTransportInfo.ulcbPhyiscalFrame = kTsFrameBytes;
    return range;
}

// One filter instance and its pins, as a graph builder connects them.
struct TunerGraph {
    host::ks::FilterHandle filter;
    host::ks::PinHandle antenna;
    host::ks::PinHandle transport;
    std::shared_ptr<host::ks::FrameChecker> frames;
};

class StreamFixture : public DriverFixture {
  protected:
    using DriverFixture::DriverFixture;

    // A unit whose firmware is in ROM: warm at once, stream on bulk endpoint
    // 0x82; on the built-in air unless a plan is given.
    receiver::Receiver& PlugRomUnit(uint64_t serial = 1,
                                    std::shared_ptr<const receiver::BroadcastPlan> plan = nullptr) {
        receiver::ReceiverOptions options;
        options.variant = 3;
        options.serial = serial;
        options.plan = std::move(plan);
        return Plug(std::move(options));
    }

    host::ks::FilterHandle OpenFilter(host::ks::DeviceHandle on = host::ks::kNoDevice) {
        NTSTATUS status = STATUS_PENDING;
        host::ks::FilterHandle filter =
            host::ks::FilterHandle::Open(on == host::ks::kNoDevice ? device() : on, 0, &status);
        EXPECT_EQ(status, STATUS_SUCCESS) << "filter open";
        return filter;
    }
    host::ks::PinHandle Antenna(const host::ks::FilterHandle& filter) {
        KS_DATARANGE_BDA_ANTENNA format = AntennaFormat();
        NTSTATUS status = STATUS_PENDING;
        host::ks::PinHandle pin = filter.CreatePin(0, &format, sizeof(format), &status);
        EXPECT_EQ(status, STATUS_SUCCESS) << "antenna pin";
        return pin;
    }
    host::ks::PinHandle Transport(const host::ks::FilterHandle& filter,
                                  NTSTATUS* result = nullptr) {
        KS_DATARANGE_BDA_TRANSPORT format = TransportFormat();
        NTSTATUS status = STATUS_PENDING;
        host::ks::PinHandle pin = filter.CreatePin(1, &format, sizeof(format), &status);
        if (result) {
            *result = status;
        } else {
            EXPECT_EQ(status, STATUS_SUCCESS) << "transport pin";
        }
        return pin;
    }

    // Filter, antenna and transport pins, and a checker on the frames.
    TunerGraph Build(host::ks::DeviceHandle on = host::ks::kNoDevice) {
        TunerGraph graph;
        graph.filter = OpenFilter(on);
        graph.antenna = Antenna(graph.filter);
        graph.transport = Transport(graph.filter);
        graph.frames = std::make_shared<host::ks::FrameChecker>();
        EXPECT_TRUE(graph.transport.AttachConsumer(graph.frames));
        return graph;
    }
    // The output pin first, so that its frames flow when the antenna starts the stream.
    void Run(const TunerGraph& graph) {
        EXPECT_EQ(graph.transport.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
        EXPECT_EQ(graph.antenna.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    }

    host::ks::IoResult SetFrequency(const host::ks::PinHandle& antenna, ULONG khz) {
        return antenna.SetNodeProperty(kRfTunerNode, KSPROPSETID_BdaFrequencyFilter,
                                       KSPROPERTY_BDA_RF_TUNER_FREQUENCY, &khz, sizeof(khz));
    }
    host::ks::IoResult ChangeSync(const host::ks::FilterHandle& filter, ULONG id,
                                  void* data = nullptr, ULONG length = 0) {
        return filter.Method(KSMETHODSETID_BdaChangeSync, id, KSMETHOD_TYPE_SEND, data, length);
    }
    // The network provider's tune: frequency on the RF tuner node, then a commit.
    NTSTATUS Tune(const TunerGraph& graph, ULONG khz) {
        EXPECT_EQ(SetFrequency(graph.antenna, khz).status, STATUS_SUCCESS);
        EXPECT_EQ(ChangeSync(graph.filter, KSMETHOD_BDA_START_CHANGES).status, STATUS_SUCCESS);
        return ChangeSync(graph.filter, KSMETHOD_BDA_COMMIT_CHANGES).status;
    }

    // A running graph on a ROM unit, locked on a multiplex, its stream just
    // (re)started: the bus trace holds nothing of the stream yet.
    TunerGraph StartLockedStream() {
        PlugRomUnit();
        TunerGraph graph = Build();
        Run(graph);
        EXPECT_EQ(Tune(graph, kCityNewsKhz), STATUS_SUCCESS);
        EXPECT_EQ(context()->LastTuneLocked, 1);
        host().usb().ClearTrace();
        return graph;
    }

    // Reads of the endpoint the bus still holds.
    size_t PendingReads(uint8_t endpoint) {
        char name[16];
        std::snprintf(name, sizeof name, "ep 0x%02x", endpoint);
        size_t pending = 0;
        for (const std::string& line : host().usb().OutstandingReport())
            if (line.find(name) != std::string::npos) ++pending;
        return pending;
    }

    // The stream endpoint's completed reads since the trace was last cleared:
    // the successful ones that carried data, in completion order.
    std::vector<std::vector<uint8_t>> StreamChunks(uint8_t endpoint) {
        std::vector<std::vector<uint8_t>> chunks;
        for (const host::usb::TraceEntry& entry : Transfers(endpoint))
            if (entry.status == STATUS_SUCCESS && !entry.data.empty()) chunks.push_back(entry.data);
        return chunks;
    }

    ULONG RingStored() {
        TsRingBuffer* ring = context()->TsRing;
        return (ring->WritePos + ring->Size - ring->ReadPos) % ring->Size;
    }
};

// What the bulk path makes of the chunks that reach the ring: each completion
// appends its chunk and, once more than a frame is stored (a reader leaves the
// newest byte), fills at most one frame of exactly kTsFrameBytes.
struct BulkFraming {
    std::vector<uint8_t> written;  // every byte the ring took
    size_t frames = 0;
    size_t stored = 0;

    explicit BulkFraming(const std::vector<std::vector<uint8_t>>& chunks) {
        for (const std::vector<uint8_t>& chunk : chunks) {
            written.insert(written.end(), chunk.begin(), chunk.end());
            stored += chunk.size();
            if (stored - 1 >= kTsFrameBytes) {
                stored -= kTsFrameBytes;
                ++frames;
            }
        }
    }
    std::vector<uint8_t> FrameBytes() const {
        return std::vector<uint8_t>(written.begin(), written.begin() + frames * kTsFrameBytes);
    }
};

}  // namespace e2e
