// Pins: what a connect request must name before the driver sees it, the
// state walk one step at a time under the filter control mutex, and the walk
// back down when a running pin closes.
#include "host/kernel/sync_objects.h"
#include "tests/host/ks/ks_graph_fixture.h"

namespace {

using host::ks::FilterHandle;
using host::ks::IoResult;
using host::ks::PinHandle;
using ks_stream::g_script;

TEST_F(KsGraphTest, APinIsCreatedOnlyWithAPinIdFormatAndInstanceTheFilterOffers) {
    FilterHandle filter = OpenFilter();
    ClearLog();
    NTSTATUS status = STATUS_PENDING;
    // Pin id 2 is not among the filter's pins. Like the two creates after it, this request is
    // refused before the driver's Create runs.
    PinHandle unknown =
        filter.CreatePin(2, &ks_stream::AntennaRange(), sizeof(KS_DATARANGE_BDA_ANTENNA), &status);
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
    filter.CreatePin(0, &ks_stream::TransportRange(), sizeof(KS_DATARANGE_BDA_TRANSPORT), &status);
    EXPECT_EQ(status, STATUS_NO_MATCH) << "a transport format on the antenna pin";
    filter.CreatePin(0, &ks_stream::AntennaRange(), 16, &status);
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER) << "a format shorter than KSDATAFORMAT";
    EXPECT_FALSE(unknown.IsOpen());
    // Log().front() in the message is evaluated only when the expectation fails, which is only
    // when the log has an entry.
    EXPECT_TRUE(Log().empty()) << "the driver saw a refused connect: " << Log().front();

    PinHandle first = Antenna(filter, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    PinHandle second = Antenna(filter, &status);
    EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST) << "one antenna pin instance at most";
    PinHandle transport = Transport(filter, &status);
    EXPECT_EQ(status, STATUS_SUCCESS) << "the template's pin, beyond the initial descriptor's";
    EXPECT_EQ(Log(), (std::vector<std::string>{"pin 0 Create at 0", "pin 1 Create at 0"}));
    // The pin's connection format is the full transport range passed in, and a new pin starts in
    // KSSTATE_STOP.
    EXPECT_EQ(transport.ks_pin()->Id, 1u);
    EXPECT_EQ(transport.ks_pin()->DataFlow, KSPIN_DATAFLOW_OUT);
    EXPECT_EQ(transport.ks_pin()->ConnectionFormat->FormatSize, sizeof(KS_DATARANGE_BDA_TRANSPORT));
    EXPECT_EQ(transport.State(), KSSTATE_STOP);
}

// The create request is not yet the pin's: a driver that looks for its filter
// through it finds none on the platform.
TEST_F(KsGraphTest, APinFindsItsFilterAsItsParentNotThroughItsCreateRequest) {
    FilterHandle filter = OpenFilter();
    PinHandle transport = Transport(filter);
    ASSERT_TRUE(transport.IsOpen());
    EXPECT_EQ(g_script.create_request_filter, nullptr);
    EXPECT_EQ(g_script.create_parent_filter, filter.ks_filter());
}

TEST_F(KsGraphTest, ATemplatePinNeedsTheTemplateBound) {
    // Without the template bound, the transport pin, which comes from the template, is refused.
    g_script.bind_template = false;
    FilterHandle filter = OpenFilter();
    NTSTATUS status = STATUS_PENDING;
    Transport(filter, &status);
    EXPECT_EQ(status, STATUS_INVALID_PARAMETER);
}

TEST_F(KsGraphTest, StatesAreWalkedOneStepAtATimeUnderTheFilterControlMutex) {
    // Outlives the pin, whose close at the end still reaches the observer.
    std::vector<std::string> seen;
    FilterHandle filter = OpenFilter();
    PinHandle pin = Transport(filter);
    // Each driver callback records the IRQL and the number of mutexes held while it ran.
    g_script.observe = [&](const std::string& callback) {
        seen.push_back(callback + " at " + std::to_string(KeGetCurrentIrql()) + " holding " +
                       std::to_string(host().sync().HeldMutexes()));
    };
    ClearLog();
    EXPECT_EQ(pin.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    EXPECT_EQ(pin.State(), KSSTATE_RUN);
    EXPECT_EQ(pin.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
    // With STOP 0, ACQUIRE 1, PAUSE 2 and RUN 3, going from STOP to RUN takes three single steps
    // and coming back takes three more. Each step is logged as the new state from the old, and all
    // six run at PASSIVE_LEVEL holding one mutex.
    EXPECT_EQ(Log(),
              (std::vector<std::string>{"pin 1 1 from 0", "pin 1 2 from 1", "pin 1 3 from 2",
                                        "pin 1 2 from 3", "pin 1 1 from 2", "pin 1 0 from 1"}));
    ASSERT_EQ(seen.size(), 6u);
    for (const std::string& s : seen) EXPECT_EQ(s, "pin SetDeviceState at 0 holding 1");
    // A request for the current state makes no step and logs nothing.
    EXPECT_EQ(pin.SetState(KSSTATE_STOP).status, STATUS_SUCCESS);
    EXPECT_EQ(Log().size(), 6u) << "no step to stay where it is";
}

TEST_F(KsGraphTest, AFailingStepEndsTheWalkWhereItFailed) {
    FilterHandle filter = OpenFilter();
    PinHandle pin = Transport(filter);
    // Failing at PAUSE: the step from STOP to ACQUIRE succeeds, and the step from ACQUIRE to PAUSE
    // is tried and fails. The walk stops with the pin in ACQUIRE and returns the driver's status.
    g_script.fail_state = KSSTATE_PAUSE;
    g_script.fail_status = STATUS_INSUFFICIENT_RESOURCES;
    ClearLog();
    EXPECT_EQ(pin.SetState(KSSTATE_RUN).status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(pin.State(), KSSTATE_ACQUIRE);
    EXPECT_EQ(Log(), (std::vector<std::string>{"pin 1 1 from 0", "pin 1 2 from 1"}));
    // 7 is outside KSSTATE's four values and is refused as a bad parameter.
    KSSTATE bogus = static_cast<KSSTATE>(7);
    EXPECT_EQ(pin.SetState(bogus).status, STATUS_INVALID_PARAMETER);
}

TEST_F(KsGraphTest, ARunningPinIsWalkedDownToStopBeforeItCloses) {
    FilterHandle filter = OpenFilter();
    PinHandle pin = Antenna(filter);
    ASSERT_EQ(pin.SetState(KSSTATE_RUN).status, STATUS_SUCCESS);
    ClearLog();
    pin.Close();
    // Closing a running pin walks it down from RUN to PAUSE to ACQUIRE to STOP, one step at a
    // time, before its Close.
    EXPECT_EQ(Log(), (std::vector<std::string>{"pin 0 2 from 3", "pin 0 1 from 2", "pin 0 0 from 1",
                                               "pin 0 Close"}));
    EXPECT_FALSE(pin.IsOpen());
    NTSTATUS status = STATUS_PENDING;
    PinHandle again = Antenna(filter, &status);
    EXPECT_EQ(status, STATUS_SUCCESS) << "the closed instance no longer counts";
}

}  // namespace
