// Device power: D2 and D3 quiet the bridge; the return to D0 resumes a warm
// unit or loads the firmware again into one that lost it; other transitions
// leave everything as it is.
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/frontend/front_end.h"
#include "tests/e2e/driver_fixture.h"

namespace e2e {
namespace {

const std::vector<uint8_t> kResumeCommand = {0x09, 0x00};

class PowerTest : public DriverFixture {
  protected:
    void PowerTo(DEVICE_POWER_STATE state) {
        ASSERT_EQ(host().pnp().SetPower(device(), state), STATUS_SUCCESS);
    }
};

TEST_F(PowerTest, PowerDownQuietsTheBridgeAndResumeRestartsPolling) {
    Plug(1);
    ASSERT_TRUE(StatusReadPending());

    for (DEVICE_POWER_STATE low : {PowerDeviceD3, PowerDeviceD2}) {
        SCOPED_TRACE(low == PowerDeviceD3 ? "D3" : "D2");
        PowerTo(low);
        EXPECT_FALSE(StatusReadPending());
        EXPECT_EQ(bridge()->Ready, 0u);
        EXPECT_EQ(host().usb().PendingRequests(port()), 0u);

        host().usb().ClearTrace();
        g_FrontEnd.CurrentDevice = nullptr;
        PowerTo(PowerDeviceD0);
        EXPECT_EQ(bridge()->Ready, 1u);
        EXPECT_EQ(g_FrontEnd.CurrentDevice, ks_device());
        // The warm check, then the resume command and its acknowledgement.
        EXPECT_EQ(FirmwareStringRequests(), 1u);
        EXPECT_EQ(Commands(), std::vector<std::vector<uint8_t>>{kResumeCommand});
        std::vector<host::usb::TraceEntry> responses = Transfers(kResponseEndpoint);
        ASSERT_EQ(responses.size(), 1u);
        EXPECT_EQ(responses[0].requested, 5u);
        EXPECT_EQ(responses[0].status, STATUS_SUCCESS);

        EXPECT_TRUE(StatusReadPending());
        Advance(host::Milliseconds(500));
        EXPECT_GE(Transfers(kStatusEndpoint).size(), 4u);
    }
}

TEST_F(PowerTest, UnitThatLostItsFirmwareIsLoadedAgainWithoutPolling) {
    receiver::Receiver& unit = Plug(1);
    host::ks::DeviceHandle resumed = device();
    PowerTo(PowerDeviceD3);
    unit.LoseFirmware();

    host().usb().ClearTrace();
    PowerTo(PowerDeviceD0);
    EXPECT_EQ(unit.Chunks(1).received, 2 * 11u);
    EXPECT_EQ(unit.Chunks(2).received, 2 * 69u);
    std::vector<std::vector<uint8_t>> commands = Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), kResumeCommand), 0);
    EXPECT_FALSE(StatusReadPending());

    // The firmware boots and presents itself anew: a new device, warm.
    Settle();
    EXPECT_FALSE(host().pnp().IsPresent(resumed));
    ASSERT_NE(device(), host::ks::kNoDevice);
    EXPECT_EQ(start_status(), STATUS_SUCCESS);
    EXPECT_EQ(context()->IsWarm, 1u);
    EXPECT_TRUE(StatusReadPending());
}

TEST_F(PowerTest, LightSleepChangesNothing) {
    Plug(1);
    ASSERT_TRUE(StatusReadPending());
    PIRP pending = bridge()->StatusIrp;
    host().usb().ClearTrace();

    PowerTo(PowerDeviceD1);
    EXPECT_TRUE(host().usb().Trace().empty());
    EXPECT_EQ(bridge()->StatusIrp, pending);
    EXPECT_EQ(bridge()->Ready, 1u);

    PowerTo(PowerDeviceD0);
    EXPECT_TRUE(host().usb().Trace().empty());
    EXPECT_EQ(bridge()->StatusIrp, pending);
}

// Each allocation of the resume (the warm check, the resume command and its
// acknowledgement, the status read) fails in turn: the device stays usable
// and nothing leaks.
TEST_F(PowerTest, ResumeSurvivesEachFailedAllocation) {
    Plug(1);
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        PowerTo(PowerDeviceD3);
        ASSERT_FALSE(StatusReadPending());
        host().pool().FailNthAllocation(n);
        PowerTo(PowerDeviceD0);
        host().pool().ClearFaults();
        Advance(host::Milliseconds(250));
        EXPECT_EQ(host().usb().PendingRequests(port()), StatusReadPending() ? 1u : 0u);
    }
    PowerTo(PowerDeviceD3);
    PowerTo(PowerDeviceD0);
    EXPECT_TRUE(StatusReadPending());
    ASSERT_EQ(host().pnp().Remove(device()), STATUS_SUCCESS);
    EXPECT_EQ(DriverPoolBytes(), 0u);
}

}  // namespace
}  // namespace e2e
