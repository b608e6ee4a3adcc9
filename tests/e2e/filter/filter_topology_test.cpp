// The filter as a graph builder finds it: both pin types offered although a
// new filter starts with the antenna pin only, the topology joint that puts
// the RF tuner on the antenna side and the other nodes on the transport side,
// the topology method of the BDA support library, and the transport pin's
// frames.
#include <gtest/gtest.h>

#include "tests/e2e/stream/stream_fixture.h"

namespace e2e {
namespace {

class FilterTopologyTest : public StreamFixture {};

TEST_F(FilterTopologyTest, BothPinTypesAreOfferedAndTheJointSplitsTheNodes) {
    PlugRomUnit();
    TunerGraph graph = Build();
    ULONG pin_types = 0;
    ASSERT_EQ(graph.filter.PinTypes(&pin_types).status, STATUS_SUCCESS);
    EXPECT_EQ(pin_types, 2u);

    ULONG value = 0;
    const GUID& frequency = KSPROPSETID_BdaFrequencyFilter;
    const GUID& demodulator = KSPROPSETID_BdaDigitalDemodulator;
    const ULONG frequency_id = KSPROPERTY_BDA_RF_TUNER_FREQUENCY;
    const ULONG modulation_id = KSPROPERTY_BDA_MODULATION_TYPE;
    EXPECT_EQ(graph.antenna.GetNodeProperty(0, frequency, frequency_id, &value, 4).status,
              STATUS_SUCCESS);
    EXPECT_EQ(graph.transport.GetNodeProperty(0, frequency, frequency_id, &value, 4).status,
              STATUS_NOT_FOUND)
        << "the RF tuner is before the joint";
    EXPECT_EQ(graph.transport.GetNodeProperty(1, demodulator, modulation_id, &value, 4).status,
              STATUS_SUCCESS);
    EXPECT_EQ(graph.antenna.GetNodeProperty(1, demodulator, modulation_id, &value, 4).status,
              STATUS_NOT_FOUND)
        << "the demodulator is after the joint";

    KSM_BDA_PIN_PAIR pair{};
    pair.Method.Set = KSMETHODSETID_BdaDeviceConfiguration;
    pair.Method.Id = KSMETHOD_BDA_CREATE_TOPOLOGY;
    pair.Method.Flags = KSMETHOD_TYPE_WRITE;
    pair.InputPinId = 0;
    pair.OutputPinId = 1;
    EXPECT_EQ(graph.filter.Request(IOCTL_KS_METHOD, &pair, sizeof(pair), nullptr, 0).status,
              STATUS_SUCCESS);
}

TEST_F(FilterTopologyTest, TheTransportPinHas64FramesOfOneTransportFrameEach) {
    TunerGraph graph = StartLockedStream();
    Advance(host::Milliseconds(200));
    EXPECT_EQ(graph.transport.Frames().frames_total, 64u);
    std::vector<host::ks::Frame> frames = graph.frames->Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().frame_size, kTsFrameBytes);
}

}  // namespace
}  // namespace e2e
