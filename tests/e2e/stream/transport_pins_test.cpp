// The pins of one or more filters on a device: which output pin the stream
// fills, pins that close in any order, a second filter that opens beside a
// running one and hands the stream back when it closes, a stream whose reads
// died for want of an output pin, and the data intersection of both pins.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/e2e/stream/stream_fixture.h"

namespace e2e {
namespace {

class TransportPinsTest : public StreamFixture {
  protected:
    // Frames that reach the graph's consumer over the next stretch of time.
    uint64_t FramesOver(const TunerGraph& graph, host::VirtualTime stretch) {
        uint64_t before = graph.frames->FrameCount();
        Advance(stretch);
        return graph.frames->FrameCount() - before;
    }
};

TEST_F(TransportPinsTest, TheOnlyOutputPinGetsTheStreamAndItsCloseStopsIt) {
    PlugRomUnit();
    TunerGraph graph = Build();
    EXPECT_EQ(context()->OutputPin, graph.transport.ks_pin());
    EXPECT_EQ(context()->PinState, static_cast<ULONG>(KSSTATE_STOP));
    Run(graph);
    ASSERT_EQ(Tune(graph, kCityNewsKhz), STATUS_SUCCESS);
    EXPECT_GT(FramesOver(graph, host::Milliseconds(300)), 0u);

    // Paused: the reads go on, frames are no longer filled.
    ASSERT_EQ(graph.antenna.SetState(KSSTATE_PAUSE).status, STATUS_SUCCESS);
    EXPECT_EQ(FramesOver(graph, host::Milliseconds(300)), 0u);
    EXPECT_EQ(context()->Bridge->BulkReadsInFlight, 10);

    graph.transport.Close();
    EXPECT_EQ(context()->OutputPin, nullptr);
    EXPECT_EQ(context()->OutputPinCount, 0);
    EXPECT_EQ(context()->Bridge->BulkReadsInFlight, 0);
}

// Two filters' output pins close in the order they opened, not the reverse:
// the stream must never fill the pin that closed.
TEST_F(TransportPinsTest, PinsCloseInAnyOrder) {
    PlugRomUnit();
    TunerGraph first = Build();
    TunerGraph second = Build();
    Run(first);
    ASSERT_EQ(Tune(first, kCityNewsKhz), STATUS_SUCCESS);

    first.transport.Close();
    EXPECT_EQ(context()->OutputPinCount, 1);
    EXPECT_EQ(context()->OutputPinStack[0], second.transport.ks_pin());
    EXPECT_EQ(context()->OutputPin, second.transport.ks_pin());

    Run(second);
    EXPECT_GT(FramesOver(second, host::Milliseconds(300)), 0u);
}

// A second filter opens while the first streams: the first keeps its stream
// until the second runs, and gets it back when the second closes.
TEST_F(TransportPinsTest, ASecondFilterTakesTheStreamWhenItRunsAndHandsItBack) {
    PlugRomUnit();
    TunerGraph first = Build();
    Run(first);
    ASSERT_EQ(Tune(first, kCityNewsKhz), STATUS_SUCCESS);
    EXPECT_GT(FramesOver(first, host::Milliseconds(200)), 0u);

    TunerGraph second = Build();
    EXPECT_GT(FramesOver(first, host::Milliseconds(200)), 0u) << "opening the second filter";

    Run(second);
    EXPECT_GT(FramesOver(second, host::Milliseconds(200)), 0u);
    EXPECT_EQ(FramesOver(first, host::Milliseconds(200)), 0u);

    second.antenna.Close();
    second.transport.Close();
    second.filter.Close();
    EXPECT_EQ(context()->OutputPin, first.transport.ks_pin());
    EXPECT_EQ(context()->Bridge->BulkReadsInFlight, 10);
    EXPECT_GT(FramesOver(first, host::Milliseconds(300)), 0u) << "after the second closed";
}

// A tune before the output pin exists: the stream's reads find no pin and die
// out. Running the pins later starts a stream anew.
TEST_F(TransportPinsTest, ReadsThatDiedWithoutAnOutputPinStartAgainOnRun) {
    PlugRomUnit();
    TunerGraph graph;
    graph.filter = OpenFilter();
    graph.antenna = Antenna(graph.filter);
    ASSERT_EQ(Tune(graph, kCityNewsKhz), STATUS_SUCCESS);
    Advance(host::Milliseconds(100));
    ASSERT_EQ(context()->Bridge->BulkReadsInFlight, 0) << "released at their completions";

    graph.transport = Transport(graph.filter);
    graph.frames = std::make_shared<host::ks::FrameChecker>();
    ASSERT_TRUE(graph.transport.AttachConsumer(graph.frames));
    Run(graph);
    EXPECT_EQ(context()->Bridge->BulkReadsInFlight, 10);
    EXPECT_GT(FramesOver(graph, host::Milliseconds(300)), 0u);
}

TEST_F(TransportPinsTest, TenOutputPinsAtMost) {
    PlugRomUnit();
    std::vector<TunerGraph> graphs;
    for (int i = 0; i < 10; ++i) graphs.push_back(Build());
    host::ks::FilterHandle eleventh = OpenFilter();
    NTSTATUS status = STATUS_PENDING;
    host::ks::PinHandle refused = Transport(eleventh, &status);
    EXPECT_EQ(status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(context()->OutputPinCount, 10);
    EXPECT_EQ(context()->OutputPin, graphs.back().transport.ks_pin());
}

struct IntersectCase {
    const char* name;
    ULONG pin;
    ULONG range_bytes;  // the caller's FormatSize
    ULONG buffer;
    NTSTATUS status;
    ULONG bytes;
};

// A zero-length buffer asks for the size; a caller's range shorter than a
// range of the pin's kind is no match rather than read past its end.
const IntersectCase kIntersections[] = {
    {"antenna size query", 0, 64, 0, STATUS_BUFFER_OVERFLOW, 64},
    {"transport size query", 1, 88, 0, STATUS_BUFFER_OVERFLOW, 88},
    {"antenna format", 0, 64, 64, STATUS_SUCCESS, 64},
    {"transport format", 1, 88, 88, STATUS_SUCCESS, 88},
    {"transport buffer one byte short", 1, 88, 87, STATUS_BUFFER_OVERFLOW, 88},
    {"transport range without its transport information", 1, 64, 88, STATUS_NO_MATCH, 0},
};

TEST_F(TransportPinsTest, IntersectionAnswersTheCallersRangeWhole) {
    PlugRomUnit();
    host::ks::FilterHandle filter = OpenFilter();
    for (const IntersectCase& c : kIntersections) {
        SCOPED_TRACE(c.name);
        KS_DATARANGE_BDA_TRANSPORT transport = TransportFormat();
        KS_DATARANGE_BDA_ANTENNA antenna = AntennaFormat();
        KSDATARANGE& range = c.pin == 0 ? antenna.DataRange : transport.DataRange;
        range.FormatSize = c.range_bytes;
        std::vector<uint8_t> out(c.buffer + 1, 0xEE);
        host::ks::IoResult result =
            filter.Intersect(c.pin, range, c.buffer ? out.data() : nullptr, c.buffer);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.bytes, c.bytes);
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(std::memcmp(out.data(), &range, c.bytes), 0) << "the caller's range";
        }
        EXPECT_EQ(out[c.buffer], 0xEE);
    }
}

}  // namespace
}  // namespace e2e
