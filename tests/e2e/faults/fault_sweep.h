// Runs a scenario once to count the pool allocations and USB data transfers
// of its measured step, then again on a fresh machine for every one of them:
// the allocation returns NULL, the transfer fails, or the device stops
// answering from that transfer on. Each rerun lets the driver's timeouts run
// out, closes what the scenario opened, checks that the device either works
// (a filter, its pins and a tune that locks) or failed cleanly, removes it and
// ends with the verifier's checks. Faults are armed by ordinal within the
// measured step, so any case replays exactly on its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "tests/e2e/pbda/media_center_fixture.h"

namespace e2e {

enum class FaultKind { None, Allocation, FailedTransfer, SilentDevice };

struct FaultPoint {
    FaultKind kind = FaultKind::None;
    uint64_t ordinal = 0;  // 1-based within the measured step
};

// "allocation 12", "failed transfer 3", "silent from transfer 7".
std::string DescribeFault(const FaultPoint& point);

// What the measured step did.
struct StepCounts {
    uint64_t allocations = 0;
    uint64_t transfers = 0;
    bool out_of_step = false;  // started, but no longer locks after a lost answer
};

// One machine of the sweep: a fresh host with the page service installed, the
// driver and one receiver, and the graph a scenario builds on it.
class FaultMachine : public MediaCenterFixture {
  public:
    void TestBody() override {}

    // Plugs a unit: variant 3 is warm at once, 1 boots cold and takes the firmware.
    void PlugUnit(int variant);
    void LoadOnly() { LoadDriver(); }
    void InstallPages() { host::InstallPageService(host()); }

    // The graph's steps, none of which asserts: under a fault each may fail.
    void OpenGraphFilter();
    void CreatePins();
    void Subscribe();
    void TuneTo(ULONG khz);
    void RunPins();
    void PowerTo(DEVICE_POWER_STATE state);
    void CloseGraph();

    // A device that is started must open a filter and pins and lock on a
    // multiplex; one that is not must have been removed or have failed its
    // Start. Reports what is wrong as test failures. A started device may
    // fail to lock only when `answer_lost`: a command reached the bridge but
    // its answer was never read, and that answer is then taken for the next
    // command's, so the command channel stays one answer behind. Returns
    // false when it did not lock.
    bool CheckUsableOrCleanlyFailed(bool answer_lost);
    // Removes everything and runs the verifier's final checks.
    void Finish();

    using MediaCenterFixture::Advance;
    using MediaCenterFixture::Call;
    using MediaCenterFixture::DebugData;
    using MediaCenterFixture::DebugLevel;
    using MediaCenterFixture::EventComplete;
    using MediaCenterFixture::EventData;
    using MediaCenterFixture::GetValue;
    using MediaCenterFixture::host;
    using MediaCenterFixture::NameFromIndex;
    using MediaCenterFixture::Now;
    using MediaCenterFixture::SetValue;
    using MediaCenterFixture::UpdateName;

    TunerGraph graph;
    host::ks::EventRegistration pending;
};

struct SweepScenario {
    const char* name;
    // Brings the machine to where the measured step begins; runs fault-free.
    std::function<void(FaultMachine&)> prepare;
    // The measured step, where the faults land.
    std::function<void(FaultMachine&)> step;
    // A long sweep is dealt to this many tests, so that parallel test jobs
    // share it instead of one job running it alone at the end.
    unsigned shards = 1;
};

// One run of a scenario with one fault (or none); returns what the step did.
StepCounts RunWithFault(const SweepScenario& scenario, const FaultPoint& point);

// The counting run, then every fault point of the step that falls to `shard`
// (0-based, of scenario.shards, dealt in turn); returns the cases run.
// Under the sanitizers every kSanitizerStride-th ordinal is taken.
uint64_t SweepScenarioFaults(const SweepScenario& scenario, unsigned shard = 0);

}  // namespace e2e
