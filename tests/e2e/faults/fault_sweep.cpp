/*
 * Runs a scenario with one fault armed, and sweeps every fault point of its step. RunWithFault
 * prepares a fresh FaultMachine with no fault, reads the pool's allocation count and the bus's
 * data transfer count, arms the fault, runs the step and takes the differences as the step's
 * counts. It then clears the faults, lets three seconds of virtual time pass, closes the graph,
 * checks the device through CheckUsableOrCleanlyFailed and ends with Finish. SweepScenarioFaults
 * first runs with no fault to learn the counts, then reruns once per allocation ordinal and twice
 * per transfer ordinal, dealing the cases among shards by a running number.
 */
#include "tests/e2e/faults/fault_sweep.h"

#include <cstdio>

namespace e2e {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer, found through GCC's macro or Clang's feature test, only every 7th
// ordinal is run; without it the stride is 1 and every ordinal runs.
constexpr uint64_t kSanitizerStride = 7;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint64_t kSanitizerStride = 7;
#else
constexpr uint64_t kSanitizerStride = 1;
#endif
#else
constexpr uint64_t kSanitizerStride = 1;
#endif

// Long enough for every timeout of the driver's transfers and waits to run
// out after a fault, and for the status reports to flow again.
constexpr host::VirtualTime kAfterTheStep = host::Seconds(3);

// Ordinals are 1-based and counted within the measured step, which begins right after this call.
void Arm(host::Host& machine, const FaultPoint& point) {
    switch (point.kind) {
        case FaultKind::None:
            break;
        case FaultKind::Allocation:
            machine.pool().FailNthAllocation(point.ordinal);
            break;
        case FaultKind::FailedTransfer:
            machine.usb().FailNthTransfer(point.ordinal, host::usb::TransferStatus::Stall);
            break;
        // Only ordinals point.ordinal through point.ordinal + 4095 stall; for example, ordinal 7
        // stalls transfers 7 to 4102.
        case FaultKind::SilentDevice:
            // Every transfer from this one on goes unanswered: a device that hung.
            for (uint64_t n = point.ordinal; n < point.ordinal + 4096; ++n)
                machine.usb().StallNthTransfer(n);
            break;
    }
}

// Commands the bridge took since `since` outnumber the answers read back.
bool AnswerLost(host::Host& machine, host::VirtualTime since) {
    size_t commands = 0;
    size_t answers = 0;
    // Only successful data transfers submitted at or after `since` count; three commands and two
    // answers, for example, mean one answer was never read.
    for (const host::usb::TraceEntry& entry : machine.usb().Trace()) {
        if (!entry.is_data() || entry.submitted_ns < since || entry.status != STATUS_SUCCESS)
            continue;
        if (entry.endpoint == kCommandEndpoint) ++commands;
        if (entry.endpoint == kResponseEndpoint) ++answers;
    }
    return commands > answers;
}

}  // namespace

std::string DescribeFault(const FaultPoint& point) {
    switch (point.kind) {
        case FaultKind::None:
            return "no fault";
        case FaultKind::Allocation:
            return "allocation " + std::to_string(point.ordinal);
        case FaultKind::FailedTransfer:
            return "failed transfer " + std::to_string(point.ordinal);
        case FaultKind::SilentDevice:
            return "silent from transfer " + std::to_string(point.ordinal);
    }
    // Reached only for a kind outside the four enumerators, since every case of the switch
    // returns.
    return "?";
}

void FaultMachine::PlugUnit(int variant) {
    receiver::ReceiverOptions options;
    options.variant = variant;
    Plug(std::move(options));
}

// The status is only an out-parameter; the later steps learn whether the open worked from the
// handle's IsOpen.
void FaultMachine::OpenGraphFilter() {
    NTSTATUS status = STATUS_PENDING;
    graph.filter = host::ks::FilterHandle::Open(device(), 0, &status);
}

// Like the other graph steps, this returns quietly when what it builds on is missing, so a fault
// in an earlier step leaves the later ones doing nothing instead of failing.
void FaultMachine::CreatePins() {
    if (!graph.filter.IsOpen()) return;
    KS_DATARANGE_BDA_ANTENNA antenna = AntennaFormat();
    KS_DATARANGE_BDA_TRANSPORT transport = TransportFormat();
    NTSTATUS status = STATUS_PENDING;
    graph.antenna = graph.filter.CreatePin(0, &antenna, sizeof(antenna), &status);
    graph.transport = graph.filter.CreatePin(1, &transport, sizeof(transport), &status);
    if (graph.transport.IsOpen()) {
        // The frame checker is attached only when the transport pin opened.
        graph.frames = std::make_shared<host::ks::FrameChecker>();
        graph.transport.AttachConsumer(graph.frames);
    }
}

void FaultMachine::Subscribe() {
    if (!graph.filter.IsOpen()) return;
    host::ks::IoResult result;
    pending =
        graph.filter.EnableEvent(KSEVENTSETID_BdaEvent, KSEVENT_BDA_EVENT_PENDINGEVENT, &result);
}

void FaultMachine::TuneTo(ULONG khz) {
    if (!graph.filter.IsOpen() || !graph.antenna.IsOpen()) return;
    SetFrequency(graph.antenna, khz);
    ChangeSync(graph.filter, KSMETHOD_BDA_START_CHANGES);
    ChangeSync(graph.filter, KSMETHOD_BDA_COMMIT_CHANGES);
}

void FaultMachine::RunPins() {
    if (graph.transport.IsOpen()) graph.transport.SetState(KSSTATE_RUN);
    if (graph.antenna.IsOpen()) graph.antenna.SetState(KSSTATE_RUN);
}

void FaultMachine::PowerTo(DEVICE_POWER_STATE state) {
    host().pnp().SetPower(device(), state);
}

void FaultMachine::CloseGraph() {
    // The event registration is reset before the graph that holds the filter it was made on.
    pending = host::ks::EventRegistration{};
    graph = TunerGraph{};
}

// A missing, absent or not started device counts as cleanly failed and returns true, so it is
// never reported out of step.
bool FaultMachine::CheckUsableOrCleanlyFailed(bool answer_lost) {
    host::ks::DeviceHandle handle = device();
    if (handle == host::ks::kNoDevice || !host().pnp().IsPresent(handle) ||
        host().pnp().LastStartStatus(handle) != STATUS_SUCCESS) {
        // A failed Start removes the device: nothing of it may stay behind.
        EXPECT_TRUE(handle == host::ks::kNoDevice || host().pnp().KsDevice(handle) == nullptr ||
                    host().pnp().Factories(handle).empty())
            << "a device whose Start failed still offers its filter";
        return true;
    }
    EXPECT_TRUE(host().pnp().KsDevice(handle) != nullptr)
        << "a started device without its KSDEVICE";
    OpenGraphFilter();
    EXPECT_TRUE(graph.filter.IsOpen()) << "the started device opens no filter";
    CreatePins();
    EXPECT_TRUE(graph.antenna.IsOpen() && graph.transport.IsOpen()) << "pins";
    TuneTo(kCityNewsKhz);
    // The lock is read from the driver's context after the commit, as the platform offers no view
    // of it.
    bool locked = context() != nullptr && context()->LastTuneLocked == 1;
    EXPECT_TRUE(locked || answer_lost)
        << "the started device no longer locks, though every command had its answer";
    CloseGraph();
    return locked;
}

void FaultMachine::Finish() {
    CloseGraph();
    TearDown();
}

// The counts are differences taken around the step alone, so the preparation's allocations and
// transfers are neither counted nor faulted; the faults are cleared before the three-second wait,
// so only the step sees them.
StepCounts RunWithFault(const SweepScenario& scenario, const FaultPoint& point) {
    StepCounts counts;
    FaultMachine machine;
    scenario.prepare(machine);
    host::Host& host = machine.host();
    uint64_t allocations = host.pool().AllocationCount();
    uint64_t transfers = host.usb().DataTransferCount();
    host::VirtualTime step_start = machine.Now();
    Arm(host, point);
    scenario.step(machine);
    counts.allocations = host.pool().AllocationCount() - allocations;
    counts.transfers = host.usb().DataTransferCount() - transfers;
    host.pool().ClearFaults();
    host.usb().ClearFaults();
    machine.Advance(kAfterTheStep);
    machine.CloseGraph();
    // Judged from step_start, so commands of the preparation do not count.
    bool answer_lost = AnswerLost(host, step_start);
    counts.out_of_step = !machine.CheckUsableOrCleanlyFailed(answer_lost);
    machine.Finish();
    return counts;
}

// The fault-free run has to come first: its counts decide how many ordinals of each kind the sweep
// has.
uint64_t SweepScenarioFaults(const SweepScenario& scenario, unsigned shard) {
    StepCounts counts;
    {
        SCOPED_TRACE(std::string(scenario.name) + ", no fault");
        counts = RunWithFault(scenario, FaultPoint{});
    }
    // A shard count of 0 is treated as 1.
    const unsigned shards = scenario.shards > 0 ? scenario.shards : 1;
    // Advances even for cases another shard runs; with 4 shards, shard 1 takes the cases numbered
    // 1, 5, 9 and so on, counting from 0.
    uint64_t faults = 0;  // every fault case of the sweep, whichever shard runs it
    uint64_t ran = 0;
    uint64_t out_of_step = 0;
    const struct {
        FaultKind kind;
        uint64_t points;
    } kinds[] = {{FaultKind::Allocation, counts.allocations},
                 {FaultKind::FailedTransfer, counts.transfers},
                 {FaultKind::SilentDevice, counts.transfers}};
    for (const auto& kind : kinds) {
        for (uint64_t n = 1; n <= kind.points; n += kSanitizerStride, ++faults) {
            if (faults % shards != shard) continue;
            FaultPoint point{kind.kind, n};
            SCOPED_TRACE(std::string(scenario.name) + ", " + DescribeFault(point));
            if (RunWithFault(scenario, point).out_of_step) ++out_of_step;
            ++ran;
        }
    }
    const char* stride = kSanitizerStride > 1 ? ", every 7th point under the sanitizers" : "";
    if (shards == 1) {
        std::printf(
            "fault sweep %s: %llu cases (%llu allocations, %llu transfers%s); %llu left the "
            "command channel an answer behind\n",
            scenario.name, static_cast<unsigned long long>(ran + 1),
            static_cast<unsigned long long>(counts.allocations),
            static_cast<unsigned long long>(counts.transfers), stride,
            static_cast<unsigned long long>(out_of_step));
    } else {
        std::printf(
            "fault sweep %s, shard %u of %u: %llu cases, the fault-free one and %llu of the "
            "sweep's %llu faults (%llu cases in all shards; %llu allocations, %llu "
            "transfers%s); %llu left the command channel an answer behind\n",
            scenario.name, shard + 1, shards, static_cast<unsigned long long>(ran + 1),
            static_cast<unsigned long long>(ran), static_cast<unsigned long long>(faults),
            static_cast<unsigned long long>(faults + 1),
            static_cast<unsigned long long>(counts.allocations),
            static_cast<unsigned long long>(counts.transfers), stride,
            static_cast<unsigned long long>(out_of_step));
    }
    // The fault-free run is counted too, so the result is above 1 only when at least one fault
    // case ran in this shard.
    return ran + 1;
}

}  // namespace e2e
