// Several receivers plugged at once, of mixed variants and speeds, each with
// its graph built and run: the checks that each capture is exactly its own
// receiver's stream and that only its own tunes reached its tuner.
#pragma once

#include <algorithm>
#include <vector>

#include "tests/e2e/stream/stream_fixture.h"

namespace e2e {

struct UnitPlan {
    const char* name;
    int variant;
    host::usb::BusSpeed speed;
    uint8_t stream_endpoint;
    bool status_pipe;
    ULONG khz;  // its own multiplex on the built-in air
};

// Two bulk receivers with status pipes (the vendor's and another identity),
// and a full-speed one that streams isochronously.
inline const UnitPlan kUnits[] = {
    {"variant 1, high speed", 1, host::usb::BusSpeed::High, 0x86, true, 474000},
    {"variant 2, high speed", 2, host::usb::BusSpeed::High, 0x88, true, 482000},
    {"variant 1, full speed", 1, host::usb::BusSpeed::Full, receiver::kStreamEndpointIsochronous,
     false, 506000},
};

struct Plugged {
    const UnitPlan* plan;
    receiver::Receiver* unit;
    host::usb::PortId port;
    TunerGraph graph;
};

class SeveralReceiversFixture : public StreamFixture {
  protected:
    using StreamFixture::StreamFixture;

    void TearDown() override {
        plugged_.clear();
        StreamFixture::TearDown();
    }

    // Plugs the first `count` receivers not plugged yet, one after the
    // other, each with its graph built and run but not tuned.
    void PlugUnits(size_t count) {
        for (size_t i = plugged_.size(); i < count; ++i) {
            const UnitPlan& plan = kUnits[i];
            receiver::ReceiverOptions options;
            options.variant = plan.variant;
            options.serial = 10 * count + i;
            receiver::Receiver& unit = Plug(std::move(options), plan.speed);
            ASSERT_EQ(start_status(), STATUS_SUCCESS) << plan.name;
            plugged_.push_back({&plan, &unit, port(), Build()});
            Run(plugged_.back().graph);
        }
    }

    host::ks::DeviceHandle DeviceOf(const Plugged& p) { return host().pnp().DeviceOnPort(p.port); }
    DeviceContext* ContextOf(const Plugged& p) {
        PKSDEVICE ks = host().pnp().KsDevice(DeviceOf(p));
        return ks ? static_cast<DeviceContext*>(ks->Context) : nullptr;
    }

    ULONG Statistic(const Plugged& p, ULONG node, ULONG id) {
        const host::ks::PinHandle& pin = node == kRfTunerNode ? p.graph.antenna : p.graph.transport;
        ULONG value = 0xDEADBEEF;
        EXPECT_EQ(
            pin.GetNodeProperty(node, KSPROPSETID_BdaSignalStats, id, &value, sizeof(value)).status,
            STATUS_SUCCESS);
        return value;
    }

    // The frames hold exactly what this receiver sent after its stream's start
    // (bulk: as the bus carried it from its port; isochronous: as the unit
    // recorded it from the start on), the first two reads dropped: nothing of
    // another receiver's stream, nothing lost or repeated.
    void ExpectOwnStream(const Plugged& p) {
        SCOPED_TRACE(p.plan->name);
        receiver::StreamView sent = p.unit->Stream();
        ASSERT_TRUE(sent.multiplex.has_value());
        EXPECT_EQ(sent.multiplex->frequency_khz, p.plan->khz);
        std::vector<uint8_t> bytes = p.graph.frames->Bytes();
        ASSERT_GT(bytes.size(), kTsFrameBytes);
        if (p.plan->speed == host::usb::BusSpeed::High) {
            ExpectBulkFraming(p, bytes);
            return;
        }
        ASSERT_GT(sent.deliveries.size(), 4u);
        for (const receiver::StreamDelivery& read : sent.deliveries)
            ASSERT_EQ(read.endpoint, p.plan->stream_endpoint);
        // Recorded from the stream's start on: its first two reads are dropped.
        size_t from = sent.deliveries[2].offset;
        ASSERT_LE(from + bytes.size(), sent.recorded.size());
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), sent.recorded.begin() + from))
            << "the frames carry this receiver's own stream, whole and in order";
    }

    // The bulk path as the bus saw this receiver's port: the chunks since the
    // aborts of its last stream stop, the first two dropped, cut into frames.
    void ExpectBulkFraming(const Plugged& p, const std::vector<uint8_t>& bytes) {
        std::vector<host::usb::TraceEntry> reads =
            host().usb().DataTransfers(p.plan->stream_endpoint, p.port);
        size_t restart = 0;
        for (size_t i = 0; i < reads.size(); ++i)
            if (reads[i].status == STATUS_CANCELLED) restart = i + 1;
        std::vector<std::vector<uint8_t>> chunks;
        for (size_t i = restart; i < reads.size(); ++i)
            if (reads[i].status == STATUS_SUCCESS && !reads[i].data.empty())
                chunks.push_back(reads[i].data);
        ASSERT_GT(chunks.size(), 2u);
        BulkFraming framing({chunks.begin() + 2, chunks.end()});
        EXPECT_EQ(bytes.size(), framing.frames * kTsFrameBytes);
        EXPECT_TRUE(bytes == framing.FrameBytes())
            << "the frames carry this receiver's own stream from its third chunk on";
    }

    // Every frequency the receiver's synthesizer took since the mark, in MHz.
    std::vector<uint32_t> TunedMhzSince(const Plugged& p, size_t mark) {
        std::vector<uint32_t> out;
        std::vector<receiver::TunerWrite> trace = p.unit->Tuner().trace;
        for (size_t i = mark; i < trace.size(); ++i) {
            uint32_t mhz = static_cast<uint32_t>((trace[i].frequency_hz + 500000) / 1000000);
            if (out.empty() || out.back() != mhz) out.push_back(mhz);
        }
        return out;
    }

    // After each receiver's tunes, the last to its own multiplex, and a while
    // of streaming: each is locked on its own, its frames are its own stream,
    // and its tuner took `first_mhz` and then its own channel since its mark,
    // nothing of another's.
    void ExpectEachOnItsOwn(const std::vector<size_t>& marks,
                            const std::vector<uint32_t>& first_mhz = {}) {
        for (size_t i = 0; i < plugged_.size(); ++i) {
            const Plugged& p = plugged_[i];
            SCOPED_TRACE(p.plan->name);
            ExpectOwnStream(p);
            EXPECT_TRUE(p.unit->Reception().locked);
            EXPECT_EQ(ContextOf(p)->LastTunedFrequency, p.plan->khz);
            std::vector<uint32_t> tuned = first_mhz;
            tuned.push_back(p.plan->khz / 1000);
            EXPECT_EQ(TunedMhzSince(p, marks[i]), tuned) << "only its own tunes reached its tuner";
        }
    }

    std::vector<Plugged> plugged_;
};

}  // namespace e2e
