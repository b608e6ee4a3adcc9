// The transport stream of a bulk-streaming receiver, from its endpoint to the
// output pin's frames: the two chunks dropped after every start, frames cut at
// exactly 96,256 bytes with the newest byte left in the ring, a stream that
// goes round the ring, a pin without free frames that lets the ring fill and
// drop whole chunks, a repeated commit that restarts the stream without a
// tune, and reads that end when they keep failing.
#include <gtest/gtest.h>

#include "host/kernel/debug_log.h"
#include "tests/e2e/stream/stream_fixture.h"

namespace e2e {
namespace {

constexpr uint8_t kStreamEndpoint = receiver::kRomUnitStreamEndpoint;

class TransportStreamTest : public StreamFixture {
  protected:
    // The frames hold exactly what the ring took of the chunks after the
    // first two, cut into whole frames; the ring keeps the rest.
    void ExpectFramedFromThirdChunk(const TunerGraph& graph) {
        std::vector<std::vector<uint8_t>> chunks = StreamChunks(kStreamEndpoint);
        ASSERT_GT(chunks.size(), 2u);
        BulkFraming framing({chunks.begin() + 2, chunks.end()});
        ASSERT_GT(framing.frames, 0u);
        std::vector<host::ks::Frame> frames = graph.frames->Frames();
        EXPECT_EQ(frames.size(), framing.frames);
        for (const host::ks::Frame& frame : frames) {
            EXPECT_EQ(frame.data_used, kTsFrameBytes);
            EXPECT_FALSE(frame.ejected);
        }
        EXPECT_TRUE(graph.frames->Bytes() == framing.FrameBytes())
            << "frames carry the stream from the third chunk on, in order";
        EXPECT_EQ(RingStored(), framing.stored);
        EXPECT_GE(RingStored(), 1u) << "a reader leaves the newest byte";
    }
};

TEST_F(TransportStreamTest, FramesStartWithTheThirdChunkAndAreCutAtWholeFrames) {
    TunerGraph graph = StartLockedStream();
    Advance(host::Milliseconds(400));
    ExpectFramedFromThirdChunk(graph);
}

TEST_F(TransportStreamTest, StreamGoesRoundTheRingWhole) {
    TunerGraph graph = StartLockedStream();
    Advance(host::Milliseconds(1500));
    ASSERT_GT(BulkFraming(StreamChunks(kStreamEndpoint)).written.size(), kTsRingSize);
    ExpectFramedFromThirdChunk(graph);
}

// A consumer that keeps every frame: once the pin's 64 frames are out, the
// ring fills and whole chunks are dropped; frames given back take the stream
// up again from the ring.
TEST_F(TransportStreamTest, APinWithoutFreeFramesLetsTheRingFillAndDropChunks) {
    PlugRomUnit();
    auto slow = std::make_shared<host::ks::SlowConsumer>();
    TunerGraph graph = Build();
    ASSERT_TRUE(graph.transport.AttachConsumer(slow));
    Run(graph);
    ASSERT_EQ(Tune(graph, kCityNewsKhz), STATUS_SUCCESS);
    host().usb().ClearTrace();
    Advance(host::Seconds(5));

    EXPECT_EQ(slow->Held(), 64u);
    EXPECT_GT(graph.transport.Frames().leading_edge_misses, 0u);
    TsRingBuffer* ring = context()->TsRing;
    EXPECT_LT(RingFreeSpace(ring), 4096u) << "full up to less than one chunk";
    size_t written = BulkFraming(StreamChunks(kStreamEndpoint)).written.size();
    EXPECT_GT(written, 64 * kTsFrameBytes + RingStored() + 2 * 4096) << "chunks were dropped";

    EXPECT_EQ(slow->ReturnOldest(64), 64u);
    Advance(host::Milliseconds(100));
    EXPECT_GT(slow->received(), 64u);
    slow->ReturnOldest(slow->Held());
}

// The second commit of a frequency still locked touches neither tuner nor
// demodulator, but stops the stream, reprograms the PID filter and starts
// the stream afresh: its first two chunks are dropped again.
TEST_F(TransportStreamTest, RepeatedCommitWhileLockedRestartsTheStreamWithoutATune) {
    TunerGraph graph = StartLockedStream();
    Advance(host::Milliseconds(200));
    size_t tuner = unit().Tuner().trace.size();
    size_t demod = unit().Demodulator().trace.size();
    graph.frames = std::make_shared<host::ks::FrameChecker>();
    ASSERT_TRUE(graph.transport.AttachConsumer(graph.frames));

    ASSERT_EQ(Tune(graph, kCityNewsKhz), STATUS_SUCCESS);
    EXPECT_EQ(unit().Tuner().trace.size(), tuner);
    EXPECT_EQ(unit().Demodulator().trace.size(), demod);
    std::vector<std::vector<uint8_t>> commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0], (std::vector<uint8_t>{0x03, 0x06, 0x00, 0xFF, 0x01, 0x1F, 0x20, 0x81}));
    EXPECT_EQ(commands[1], (std::vector<uint8_t>{0x06, 0x00}));

    host().usb().ClearTrace();
    Advance(host::Milliseconds(400));
    ExpectFramedFromThirdChunk(graph);
}

// A commit that finds nothing to lock on leaves the stream stopped: no read
// on the pipe and no frame, though the graph still runs.
TEST_F(TransportStreamTest, ACommitWhoseTuneFailsLeavesTheStreamStopped) {
    TunerGraph graph = StartLockedStream();
    Advance(host::Milliseconds(200));
    ASSERT_GT(graph.frames->FrameCount(), 0u);
    Tune(graph, kQuietKhz);
    ASSERT_EQ(context()->LastTuneLocked, 0);
    const size_t frames = graph.frames->FrameCount();
    Advance(host::Seconds(1));
    EXPECT_EQ(PendingReads(kStreamEndpoint), 0u);
    EXPECT_EQ(bridge()->Streaming, 0u);
    EXPECT_EQ(graph.frames->FrameCount(), frames);
}

// A halted endpoint: every read fails. Each is given up after a bounded run
// of failures instead of spinning on the pipe; a later run starts the stream
// again.
TEST_F(TransportStreamTest, ReadsThatKeepFailingAreGivenUpAndARunRestartsThem) {
    TunerGraph graph = StartLockedStream();
    for (uint64_t n = 1; n <= 400; ++n)
        host().usb().FailNthTransfer(n, host::usb::TransferStatus::Stall);
    Advance(host::Milliseconds(200));

    EXPECT_EQ(context()->Bridge->BulkReadsInFlight, 0);
    size_t failed = 0;
    for (const host::usb::TraceEntry& entry : Transfers(kStreamEndpoint))
        if (entry.status != STATUS_SUCCESS) ++failed;
    EXPECT_EQ(failed, 10u * 8u) << "ten reads, eight failures each";
    EXPECT_NE(DebugText().find("QXR.BDA_DEBUG:  stream read given up after 8 failures"),
              std::string::npos);

    host().usb().ClearFaults();
    ASSERT_EQ(graph.antenna.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
    ASSERT_EQ(graph.antenna.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    EXPECT_EQ(context()->Bridge->BulkReadsInFlight, 10);
    uint64_t before = graph.frames->FrameCount();
    Advance(host::Milliseconds(300));
    EXPECT_GT(graph.frames->FrameCount(), before);
}

// A start never lands inside a stop: while the stop is still ending the
// reads, it holds the bridge's StreamMutex, which every start takes.
TEST_F(TransportStreamTest, StopHoldsTheStreamMutexWhileItEndsTheReads) {
    TunerGraph graph = StartLockedStream();
    Advance(host::Milliseconds(50));
    UsbBridge* bridge = context()->Bridge;
    ASSERT_EQ(bridge->BulkReadsInFlight, 10);
    bool aborting = false;
    LONG mutex_state = 1;
    host().scheduler().After(
        host::Microseconds(1),
        [&] {
            for (const std::string& line : host().usb().OutstandingReport())
                if (line.find("abort") != std::string::npos) aborting = true;
            mutex_state = KeReadStateMutex(&bridge->StreamMutex);
        },
        "test: look at the stop");
    ASSERT_EQ(graph.antenna.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
    ASSERT_TRUE(aborting) << "looked while the stop aborted the pipe";
    EXPECT_LE(mutex_state, 0) << "StreamMutex held";
    EXPECT_EQ(bridge->BulkReadsInFlight, 0);
    EXPECT_EQ(bridge->Streaming, 0u);
}

}  // namespace
}  // namespace e2e
