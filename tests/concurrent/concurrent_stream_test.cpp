// The driver with its stream's completions, the status reads and the front
// end's timers on a second processor (the host's concurrent mode), while
// client threads tune, read statistics, stop, close and unplug.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "host/kernel/passive_thread.h"
#include "host/kernel/scheduler.h"
#include "tests/e2e/stream/stream_fixture.h"

namespace {

using e2e::kCityNewsKhz;
using e2e::kDemodulatorNode;
using e2e::kParkKhz;
using e2e::kRfTunerNode;

constexpr uint8_t kStreamEndpoint = receiver::kRomUnitStreamEndpoint;

class ConcurrentStreamTest : public e2e::StreamFixture {
  protected:
    ConcurrentStreamTest() : StreamFixture(ConcurrentHost()) {}

    ULONG Statistic(const host::ks::PinHandle& pin, ULONG node, ULONG id) {
        ULONG value = 0;
        EXPECT_EQ(
            pin.GetNodeProperty(node, KSPROPSETID_BdaSignalStats, id, &value, sizeof(value)).status,
            STATUS_SUCCESS);
        return value;
    }

    // A running graph locked on a multiplex of a unit that took its firmware
    // from the driver: its status reads report the signal while it streams.
    e2e::TunerGraph StartFirmwareStream() {
        Plug(1);
        e2e::TunerGraph graph = Build();
        Run(graph);
        EXPECT_EQ(Tune(graph, kCityNewsKhz), STATUS_SUCCESS);
        host().usb().ClearTrace();
        return graph;
    }

    // The frames hold exactly what the stream's reads brought after the two
    // a start discards, in order.
    void ExpectFramesAreTheStream(const e2e::TunerGraph& graph, uint8_t endpoint) {
        // What is due now finishes on the other processor before we look.
        Advance(0);
        std::vector<std::vector<uint8_t>> chunks = StreamChunks(endpoint);
        ASSERT_GT(chunks.size(), 2u);
        e2e::BulkFraming framing({chunks.begin() + 2, chunks.end()});
        ASSERT_GT(framing.frames, 0u);
        EXPECT_EQ(graph.frames->FrameCount(), framing.frames);
        EXPECT_TRUE(graph.frames->Bytes() == framing.FrameBytes())
            << "a frame's bytes differ from what the stream's reads brought";
    }
};

TEST_F(ConcurrentStreamTest, TheStreamStaysByteExactWhileAnotherThreadReadsStatistics) {
    // The status reads' completions write the signal record that the
    // statistics read, while the stream's completions fill the frames.
    e2e::TunerGraph graph = StartFirmwareStream();
    std::atomic<int> locked_reads{0};
    host::PassiveThread reader([&] {
        for (int i = 0; i < 100; ++i) {
            Statistic(graph.antenna, kRfTunerNode, KSPROPERTY_BDA_SIGNAL_STRENGTH);
            if (Statistic(graph.transport, kDemodulatorNode, KSPROPERTY_BDA_SIGNAL_LOCKED) == 1)
                ++locked_reads;
            LARGE_INTEGER pause;
            pause.QuadPart = -10 * 10000;  // 10 ms
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
        }
    });
    Advance(host::Seconds(2));
    reader.Join();
    EXPECT_EQ(locked_reads.load(), 100) << "a locked channel read as unlocked";
    ExpectFramesAreTheStream(graph, receiver::kStreamEndpointVariant1);
}

TEST_F(ConcurrentStreamTest, RetuningFromAnotherThreadWhileTheStreamFlows) {
    e2e::TunerGraph graph = StartLockedStream();
    host::PassiveThread tuner([&] {
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(Tune(graph, i % 2 == 0 ? kParkKhz : kCityNewsKhz), STATUS_SUCCESS);
            Advance(host::Milliseconds(150));
        }
    });
    Advance(host::Seconds(1));
    tuner.Join();
    Advance(host::Milliseconds(500));
    EXPECT_EQ(context()->LastTuneLocked, 1);
    EXPECT_GT(graph.frames->FrameCount(), 0u);
}

TEST_F(ConcurrentStreamTest, StopAndRunWhileReadsComplete) {
    e2e::TunerGraph graph = StartLockedStream();
    host::PassiveThread client([&] {
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(graph.transport.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
            Advance(host::Milliseconds(30));
            EXPECT_EQ(graph.transport.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
            Advance(host::Milliseconds(70));
        }
    });
    Advance(host::Seconds(1));
    client.Join();
    size_t before = graph.frames->FrameCount();
    Advance(host::Milliseconds(300));
    EXPECT_GT(graph.frames->FrameCount(), before) << "the stream did not come back after a RUN";
}

// The antenna pin is run and stopped from one thread while the device is
// stopped and started from another: whatever a start meets, a stopped device
// has no read left on its stream pipe for the teardown to free under.
TEST_F(ConcurrentStreamTest, AStreamStartBesideADeviceStopLeavesNoReadOnThePipe) {
    e2e::TunerGraph graph = StartLockedStream();
    host::PassiveThread client([&] {
        for (int i = 0; i < 40; ++i) {
            graph.antenna.SetState(KSSTATE_STOP);
            graph.antenna.SetState(KSSTATE_RUN);
            Advance(host::Milliseconds(7));
        }
    });
    host::PassiveThread pnp([&] {
        for (int i = 0; i < 6; ++i) {
            Advance(host::Milliseconds(13 + 5 * i));
            EXPECT_EQ(host().pnp().Stop(device()), STATUS_SUCCESS);
            EXPECT_EQ(PendingReads(kStreamEndpoint), 0u) << "a stopped device kept a stream read";
            EXPECT_EQ(host().pnp().Start(device()), STATUS_SUCCESS);
        }
    });
    Advance(host::Seconds(2));
    client.Join();
    pnp.Join();
}

TEST_F(ConcurrentStreamTest, TheOutputPinClosesWhileFramesAreDelivered) {
    e2e::TunerGraph graph = StartLockedStream();
    host::PassiveThread client([&] {
        Advance(host::Milliseconds(120));
        graph.transport.Close();
    });
    Advance(host::Milliseconds(500));
    client.Join();
    EXPECT_EQ(PendingReads(kStreamEndpoint), 0u) << "reads left on the pipe after the close";
    graph = e2e::TunerGraph{};
}

TEST_F(ConcurrentStreamTest, AStopDrainsTheStatusReadWhileItsCompletionsRun) {
    Plug(1);     // firmware from the driver, so a status pipe to poll
    Advance(0);  // a completion on the other processor may be between two reads
    ASSERT_TRUE(StatusReadPending());
    host::PassiveThread pnp([&] {
        for (int i = 0; i < 5; ++i) {
            Advance(host::Milliseconds(23 + 7 * i));
            EXPECT_EQ(host().pnp().Stop(device()), STATUS_SUCCESS);
            // A stopped device has drained its reads: nothing can change it now.
            EXPECT_FALSE(StatusReadPending()) << "a stopped device left its status read";
            EXPECT_EQ(host().pnp().Start(device()), STATUS_SUCCESS);
        }
    });
    Advance(host::Seconds(1));
    pnp.Join();
    Advance(0);
    EXPECT_TRUE(StatusReadPending()) << "the status read did not come back with Start";
}

TEST_F(ConcurrentStreamTest, SurpriseRemovalWhileCompletionsAndStatusReadsRun) {
    e2e::TunerGraph graph = StartLockedStream();
    host::PassiveThread reader([&] {
        for (int i = 0; i < 20; ++i) {
            ULONG value = 0;
            graph.transport.GetNodeProperty(kDemodulatorNode, KSPROPSETID_BdaSignalStats,
                                            KSPROPERTY_BDA_SIGNAL_LOCKED, &value, sizeof(value));
            LARGE_INTEGER pause;
            pause.QuadPart = -5 * 10000;  // 5 ms
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
        }
    });
    host().usb().SurpriseRemoveAt(port(), Now() + host::Milliseconds(37));
    Advance(host::Milliseconds(200));
    reader.Join();
    graph = e2e::TunerGraph{};
    Settle();
    EXPECT_FALSE(host().pnp().IsPresent(device()));
}

}  // namespace
