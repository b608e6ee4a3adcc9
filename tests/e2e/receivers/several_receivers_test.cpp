// Several receivers plugged at once, of mixed variants and speeds, each tuned
// to its own multiplex and streaming at the same time: each capture is exactly
// its own receiver's stream, each device's signal figures are its own, and
// one device's tune, even one that lands inside another's change set, never
// reaches another receiver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/device/signal_status.h"
#include "tests/e2e/receivers/several_receivers_fixture.h"

namespace e2e {
namespace {

class SeveralReceiversTest : public SeveralReceiversFixture {};

TEST_F(SeveralReceiversTest, EachCaptureIsItsOwnReceiversStream) {
    for (size_t count : {2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << count << " receivers");
        PlugUnits(count);
        std::vector<size_t> marks;
        for (const Plugged& p : plugged_) marks.push_back(p.unit->Tuner().trace.size());

        // Tunes one after the other, oldest receiver first: the front end's
        // current device is never the one whose turn it is. Each stream runs
        // on while the later ones tune; each recording starts with its stream.
        for (Plugged& p : plugged_) {
            ASSERT_EQ(Tune(p.graph, p.plan->khz), STATUS_SUCCESS);
            ASSERT_EQ(ContextOf(p)->LastTuneLocked, 1) << p.plan->name;
            p.unit->RecordStream(true);
        }
        Advance(host::Seconds(4));
        ExpectEachOnItsOwn(marks);
        plugged_.clear();
        for (host::usb::PortId port : host().usb().Ports()) host().usb().Detach(port);
        Settle();
    }
}

// Each device's statistics follow its own receiver's status reports: the
// figures of one never show on another, though all stream at once.
TEST_F(SeveralReceiversTest, EachDeviceReportsItsOwnSignal) {
    PlugUnits(3);
    for (const Plugged& p : plugged_) ASSERT_EQ(Tune(p.graph, p.plan->khz), STATUS_SUCCESS);
    Advance(host::Seconds(1));

    std::vector<ULONG> strengths;
    for (const Plugged& p : plugged_) {
        SCOPED_TRACE(p.plan->name);
        DeviceContext* context = ContextOf(p);
        SignalStatusRecord expected{};
        expected.Locked = 1;  // the tune's own result, for a unit without reports
        std::vector<receiver::StatusReportRecord> reports = p.unit->StatusReportsSent();
        ASSERT_EQ(!reports.empty(), p.plan->status_pipe);
        if (p.plan->status_pipe) {
            ASSERT_GE(context->StatusReportCount, 5u);
            const std::vector<uint8_t>& last = reports.back().bytes;
            ASSERT_EQ(last[0], 0xBB);
            expected.Locked = last[2];
            expected.StrengthRaw = last[3];
            expected.QualityRaw = last[4];
        }
        EXPECT_EQ(context->SignalStatus.Locked, expected.Locked);
        EXPECT_EQ(context->SignalStatus.StrengthRaw, expected.StrengthRaw);
        EXPECT_EQ(context->SignalStatus.QualityRaw, expected.QualityRaw);
        EXPECT_EQ(Statistic(p, kRfTunerNode, KSPROPERTY_BDA_SIGNAL_STRENGTH),
                  ReportedSignalStrength(expected));
        EXPECT_EQ(Statistic(p, kDemodulatorNode, KSPROPERTY_BDA_SIGNAL_QUALITY),
                  ReportedSignalQuality(expected));
        EXPECT_EQ(Statistic(p, kDemodulatorNode, KSPROPERTY_BDA_SIGNAL_LOCKED), 1u);
        strengths.push_back(context->SignalStatus.StrengthRaw);
    }
    EXPECT_NE(strengths[0], strengths[1]) << "the two reporting receivers hear different levels";
}

// Units differ in their factory calibration, which the tuner's tracking
// filter and baseband settings come from: a receiver's tuner is set from its
// own ROM's, whichever receiver started or tuned last. (A tune to the channel
// already locked writes nothing, so each check comes from another channel.)
TEST_F(SeveralReceiversTest, EachTunerIsSetFromItsOwnCalibration) {
    constexpr ULONG kOtherKhz = 490000;
    PlugUnits(1);
    ASSERT_EQ(Tune(plugged_[0].graph, kOtherKhz), STATUS_SUCCESS);
    ASSERT_EQ(Tune(plugged_[0].graph, plugged_[0].plan->khz), STATUS_SUCCESS);
    const receiver::TunerView alone = plugged_[0].unit->Tuner();

    PlugUnits(2);
    const Plugged& a = plugged_[0];
    const Plugged& b = plugged_[1];
    ASSERT_NE(b.unit->Tuner().rom, alone.rom) << "two units with one calibration show nothing";
    ASSERT_EQ(Tune(a.graph, kOtherKhz), STATUS_SUCCESS);
    ASSERT_EQ(Tune(a.graph, a.plan->khz), STATUS_SUCCESS);
    EXPECT_EQ(a.unit->Tuner().registers, alone.registers)
        << "tuned after another unit's start: its tuner took that unit's calibration";

    ASSERT_EQ(Tune(b.graph, a.plan->khz), STATUS_SUCCESS);
    EXPECT_NE(b.unit->Tuner().registers, alone.registers) << "one channel, another calibration";
    ASSERT_EQ(Tune(a.graph, kOtherKhz), STATUS_SUCCESS);
    ASSERT_EQ(Tune(a.graph, a.plan->khz), STATUS_SUCCESS);
    EXPECT_EQ(a.unit->Tuner().registers, alone.registers)
        << "tuned after another unit's tune: its tuner took that unit's calibration";
}

// Receiver B is tuned while A's change set is open, between A's start of
// changes and its commit; both then stream at once, each its own multiplex.
TEST_F(SeveralReceiversTest, TuneInsideAnotherDevicesChangeSetStaysWithItsDevice) {
    PlugUnits(2);
    Plugged& a = plugged_[0];
    Plugged& b = plugged_[1];
    size_t a_mark = a.unit->Tuner().trace.size();
    size_t b_mark = b.unit->Tuner().trace.size();

    ASSERT_EQ(SetFrequency(a.graph.antenna, a.plan->khz).status, STATUS_SUCCESS);
    ASSERT_EQ(ChangeSync(a.graph.filter, KSMETHOD_BDA_START_CHANGES).status, STATUS_SUCCESS);
    ASSERT_EQ(Tune(b.graph, b.plan->khz), STATUS_SUCCESS);
    ASSERT_EQ(ContextOf(b)->LastTuneLocked, 1);
    ASSERT_EQ(ChangeSync(a.graph.filter, KSMETHOD_BDA_COMMIT_CHANGES).status, STATUS_SUCCESS);
    ASSERT_EQ(ContextOf(a)->LastTuneLocked, 1);

    EXPECT_EQ(TunedMhzSince(a, a_mark), std::vector<uint32_t>{a.plan->khz / 1000});
    EXPECT_EQ(TunedMhzSince(b, b_mark), std::vector<uint32_t>{b.plan->khz / 1000});
    EXPECT_EQ(ContextOf(a)->LastTunedFrequency, a.plan->khz);
    EXPECT_EQ(ContextOf(b)->LastTunedFrequency, b.plan->khz);

    Advance(host::Seconds(1));
    ExpectOwnStream(a);
    ExpectOwnStream(b);
}

}  // namespace
}  // namespace e2e
