// Three receivers of mixed variants and speeds, each tuned from its own thread
// while the others stream, with every completion on a second processor (the
// host's concurrent mode): the front end's exchanges of one receiver never
// mix with another's, each capture is exactly its own receiver's stream, and
// each tuner is set from its own calibration.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "host/kernel/passive_thread.h"
#include "tests/e2e/receivers/several_receivers_fixture.h"

namespace {

using e2e::Plugged;

class ConcurrentReceiversTest : public e2e::SeveralReceiversFixture {
  protected:
    ConcurrentReceiversTest() : SeveralReceiversFixture(ConcurrentHost()) {}
};

TEST_F(ConcurrentReceiversTest, EachTunesFromItsOwnThreadWhileTheOthersStream) {
    PlugUnits(3);
    std::vector<size_t> marks;
    for (const Plugged& p : plugged_) marks.push_back(p.unit->Tuner().trace.size());

    // Each thread tunes its receiver away and back, so that the exchanges of
    // all three overlap, then starts the record of its stream.
    std::vector<std::unique_ptr<host::PassiveThread>> tuners;
    for (Plugged& p : plugged_) {
        tuners.push_back(std::make_unique<host::PassiveThread>([this, &p] {
            for (ULONG khz : {e2e::kParkKhz, p.plan->khz}) {
                EXPECT_EQ(Tune(p.graph, khz), STATUS_SUCCESS) << p.plan->name;
            }
            EXPECT_EQ(ContextOf(p)->LastTuneLocked, 1) << p.plan->name;
            p.unit->RecordStream(true);
        }));
    }
    for (auto& tuner : tuners) tuner->Join();
    Advance(host::Seconds(4));
    ExpectEachOnItsOwn(marks, {e2e::kParkKhz / 1000});
}

// One receiver is pulled out while another tunes from its own thread: the
// removal's forgetting of its device as the front end's must not race with
// the other receiver's exchanges, which go on and lock.
TEST_F(ConcurrentReceiversTest, ARemovalBesideAnotherReceiversTunes) {
    PlugUnits(2);
    Plugged& b = plugged_[1];
    host::PassiveThread tuner([this, &b] {
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Tune(b.graph, i % 2 == 0 ? e2e::kParkKhz : b.plan->khz), STATUS_SUCCESS);
    });
    const host::usb::PortId gone = plugged_[0].port;
    plugged_[0].graph = e2e::TunerGraph{};
    host().usb().Detach(gone);
    Settle();
    tuner.Join();
    EXPECT_EQ(host().pnp().DeviceOnPort(gone), host::ks::kNoDevice);
    EXPECT_EQ(ContextOf(b)->LastTuneLocked, 1);
    EXPECT_EQ(ContextOf(b)->LastTunedFrequency, b.plan->khz);
}

// A pin of one receiver is created and closed while another receiver's tune
// holds the front end: neither waits for the tune, which runs for seconds
// while the platform holds the first filter's control mutex.
TEST_F(ConcurrentReceiversTest, APinOfOneReceiverNeverWaitsOutAnothersTune) {
    PlugUnits(2);
    Plugged& a = plugged_[0];
    Plugged& b = plugged_[1];
    const size_t mark = b.unit->Tuner().trace.size();
    std::atomic<bool> tuned{false};
    host::PassiveThread tuner([this, &b, &tuned] {
        EXPECT_EQ(Tune(b.graph, b.plan->khz), STATUS_SUCCESS);
        tuned = true;
    });
    // The tune holds the front end once it writes to its tuner.
    host().scheduler().RunUntil([&] { return b.unit->Tuner().trace.size() > mark; },
                                Now() + host::Seconds(5), "test: the tune under way");
    ASSERT_FALSE(tuned) << "the tune was over before the pin came";

    const host::VirtualTime before = Now();
    host::ks::FilterHandle filter = OpenFilter(DeviceOf(a));
    host::ks::PinHandle transport = Transport(filter);
    EXPECT_TRUE(transport.IsOpen());
    transport.Close();
    filter.Close();
    EXPECT_LT(Now() - before, host::Milliseconds(10));
    tuner.Join();
}

}  // namespace
