// Three receivers of mixed variants and speeds, each tuned from its own thread
// while the others stream, with every completion on a second processor (the
// host's concurrent mode): the front end's exchanges of one receiver never
// mix with another's, each capture is exactly its own receiver's stream, and
// each tuner is set from its own calibration.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/kernel/passive_thread.h"
#include "tests/e2e/several_receivers_fixture.h"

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

}  // namespace
