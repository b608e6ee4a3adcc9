// The tune commit and the PID list apply on a plugged receiver: the rounding
// and range of requested frequencies as the tuner's synthesizer shows them,
// the park after a refused or failed tune, the repeated commit that skips the
// hardware only while this device's own tune holds lock, the PID filter the
// bridge ends up with, and the stream restarted around it.
#include "driver/frontend/tune_commit.h"

#include <gtest/gtest.h>

#include <vector>

#include "driver/device/device_context.h"
#include "driver/usb/usb_bridge.h"
#include "tests/driver/frontend/acquisition_fixture.h"

namespace frontend_test {
namespace {

constexpr uint32_t kParkKhz = 466000;
constexpr uint32_t kCityNewsKhz = 474000;  // locks at once on the built-in air

class TuneCommitTest : public AcquisitionTest {
  protected:
    DeviceContext* Context(PKSDEVICE device) {
        return static_cast<DeviceContext*>(device->Context);
    }
    DeviceContext* context() { return Context(ks_device()); }

    // The frequencies the unit's synthesizer took since the mark, each once in
    // a row. The tuner is set in whole MHz; its fraction register is a hair
    // below the exact value.
    std::vector<uint32_t> TunedSince(const receiver::Receiver& unit, size_t mark) const {
        std::vector<uint32_t> out;
        std::vector<receiver::TunerWrite> trace = unit.Tuner().trace;
        for (size_t i = mark; i < trace.size(); ++i) {
            uint32_t khz = static_cast<uint32_t>((trace[i].frequency_hz + 500000) / 1000000 * 1000);
            if (out.empty() || out.back() != khz) out.push_back(khz);
        }
        return out;
    }
    std::vector<uint32_t> Tuned(size_t mark) const { return TunedSince(unit(), mark); }
    size_t TunerMark() const { return unit().Tuner().trace.size(); }
    size_t DemodMark() const { return unit().Demodulator().trace.size(); }

    // A second ROM unit on an empty air, plugged after the first.
    receiver::Receiver& PlugSecondUnit() {
        receiver::ReceiverOptions options;
        options.variant = 3;
        options.serial = 2;
        options.plan = Air({});
        return DriverStackTest::Plug(std::move(options));
    }

    void Commit(ULONG khz) {
        context()->Frequency = khz;
        CommitTuneRequest(ks_device());
    }
};

struct RequestCase {
    const char* name;
    ULONG requested;
    bool tuned;
    ULONG tune_khz;        // LastTunedFrequency after the commit
    uint32_t synthesizer;  // what the tuner is set to before the park
};

// Above 474,000 kHz a request goes to the nearest whole MHz, halves up; only
// 450,000 to 880,000 kHz is tuned. Nothing locks on this air: every tune
// ends parked at 466 MHz.
const RequestCase kRequests[] = {
    {"474500 rounds up to 475000", 474500, true, 475000, 475000},
    {"474400 rounds down to 474000", 474400, true, 474000, 474000},
    {"474000 stays", 474000, true, 474000, 474000},
    {"473500 is not rounded", 473500, true, 473500, 473000},
    {"880400 rounds into range", 880400, true, 880000, 880000},
    {"880500 rounds out of range", 880500, false, 0, 0},
    {"lowest tunable", 450000, true, 450000, 450000},
    {"449999 is below range", 449999, false, 0, 0},
    {"never set", 0, false, 0, 0},
};

TEST_F(TuneCommitTest, RoundsAndRangeChecksTheRequestAndParksWhatDoesNotLock) {
    Plug(Air({}));
    ZeroLatency();
    for (const RequestCase& c : kRequests) {
        SCOPED_TRACE(c.name);
        context()->LastTunedFrequency = 0;
        size_t mark = TunerMark();
        Commit(c.requested);
        std::vector<uint32_t> expected;
        if (c.tuned) expected.push_back(c.synthesizer);
        expected.push_back(kParkKhz);
        EXPECT_EQ(Tuned(mark), expected);
        EXPECT_EQ(context()->LastTunedFrequency, c.tune_khz);
        EXPECT_EQ(context()->LastTunedBandwidth, c.tuned ? 8u : 0u);
        EXPECT_EQ(context()->LastTuneLocked, 0);
        EXPECT_EQ(context()->SignalStatus.Locked, 0);
        context()->LastTunedBandwidth = 0;
    }
}

TEST_F(TuneCommitTest, CommitStopsTheStreamAndWaitsBeforeTuning) {
    Plug(Air({}));
    ZeroLatency();
    ApplyPidList(ks_device(), 1, nullptr, 0);
    ASSERT_EQ(context()->Bridge->BulkReadsInFlight, 10);
    host::VirtualTime before = Now();
    size_t mark = TunerMark();
    Commit(554000);
    EXPECT_EQ(context()->Bridge->BulkReadsInFlight, 0);
    EXPECT_EQ(context()->Bridge->Streaming, 0u);
    std::vector<receiver::TunerWrite> trace = unit().Tuner().trace;
    ASSERT_GT(trace.size(), mark);
    EXPECT_GE(trace[mark].time_ns - before, 100u * 1000000) << "100 ms before the tuner moves";
}

TEST_F(TuneCommitTest, RepeatedCommitWhileLockedSkipsTheHardware) {
    Plug();
    ZeroLatency();
    Commit(kCityNewsKhz);
    ASSERT_EQ(context()->LastTuneLocked, 1);
    EXPECT_EQ(context()->SignalStatus.Locked, 1);
    EXPECT_EQ(unit().Tuner().frequency_khz, kCityNewsKhz);

    size_t tuner = TunerMark();
    size_t demod = DemodMark();
    Commit(kCityNewsKhz);
    EXPECT_EQ(context()->LastTuneLocked, 1);
    EXPECT_EQ(TunerMark(), tuner) << "no tuner write";
    EXPECT_EQ(DemodMark(), demod) << "no demodulator access";
}

// Each receiver keeps its own lock byte: another receiver's lock on the same
// frequency does not let this one skip the hardware.
TEST_F(TuneCommitTest, RepeatedCommitNeedsThisDevicesOwnLock) {
    Plug(Air({}));
    PKSDEVICE first_device = ks_device();
    PlugSecondUnit();
    PKSDEVICE second_device = ks_device();
    ZeroLatency();
    for (PKSDEVICE device : {first_device, second_device}) {
        Context(device)->LastTunedFrequency = 554000;
        Context(device)->LastTunedBandwidth = 8;
    }
    Context(second_device)->LastTuneLocked = 1;
    Context(second_device)->SignalStatus.Locked = 1;
    Context(first_device)->SignalStatus.Locked = 0;

    size_t mark = unit().Tuner().trace.size();
    Context(first_device)->Frequency = 554000;
    CommitTuneRequest(first_device);
    EXPECT_EQ(unit().Tuner().trace.size(), mark) << "the locked receiver is not touched";
    EXPECT_EQ(Context(first_device)->LastTuneLocked, 0) << "the first receiver tuned and failed";
    EXPECT_EQ(Context(second_device)->SignalStatus.Locked, 1);
}

// Two receivers: the one started last is the front end's current device. A
// refused commit on the first parks the first one's tuner, not the other's.
TEST_F(TuneCommitTest, ParkReachesTheCommittingDevice) {
    Plug(Air({}));
    receiver::Receiver& first = unit();
    PKSDEVICE first_device = ks_device();
    PlugSecondUnit();
    receiver::Receiver& second = unit();
    ASSERT_EQ(g_FrontEnd.CurrentDevice, ks_device());
    ZeroLatency();

    size_t first_mark = first.Tuner().trace.size();
    size_t second_mark = second.Tuner().trace.size();
    Context(first_device)->Frequency = 449999;
    CommitTuneRequest(first_device);
    EXPECT_EQ(TunedSince(first, first_mark), std::vector<uint32_t>{kParkKhz});
    EXPECT_EQ(second.Tuner().trace.size(), second_mark) << "the other receiver is not touched";
}

TEST_F(TuneCommitTest, PidListProgramsTheBridgeAndRestartsTheStream) {
    Plug();
    ZeroLatency();
    const USHORT two[] = {0x0100, 0x0101};
    std::vector<USHORT> seventeen(17, 0x0200);
    const struct {
        const char* name;
        ULONG mode;
        const USHORT* pids;
        LONG count;
        bool pass_all;
        std::vector<uint16_t> programmed;
    } cases[] = {
        {"no list passes everything", 1, nullptr, 0, true, {0x1FFF}},
        {"a list in mode 0 passes only its PIDs", 0, two, 2, false, {0x0100, 0x0101}},
        {"a list too long for the table keeps the last one",
         0,
         seventeen.data(),
         17,
         false,
         {0x0100, 0x0101}},
        {"a negative count programs nothing", 0, two, -1, false, {0x0100, 0x0101}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApplyPidList(ks_device(), c.mode, c.pids, c.count);
        receiver::PidFilterView filter = unit().ActivePidFilter();
        EXPECT_TRUE(filter.applied);
        EXPECT_EQ(filter.pass_all, c.pass_all);
        EXPECT_EQ(filter.pids, c.programmed);
        EXPECT_EQ(context()->Bridge->Streaming, 1u);
        EXPECT_EQ(context()->Bridge->BulkReadsInFlight, 10);
    }
}

TEST_F(TuneCommitTest, PidListOnAStoppedDeviceDoesNothing) {
    Plug();
    ZeroLatency();
    context()->Started = 0;
    host().usb().ClearTrace();
    ApplyPidList(ks_device(), 1, nullptr, 0);
    EXPECT_EQ(host().usb().TraceSize(), 0u);
    EXPECT_FALSE(unit().ActivePidFilter().applied);
    context()->Started = 1;
}

}  // namespace
}  // namespace frontend_test
