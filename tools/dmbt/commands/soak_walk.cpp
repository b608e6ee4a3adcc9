#include "tools/dmbt/commands/soak_walk.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include "host/kernel/debug_log.h"
#include "host/kernel/scheduler.h"
#include "host/ks/pnp_harness.h"
#include "host/usb/usb_bus.h"
#include "host/verifier/verifier.h"
#include "receiver/unit/receiver.h"
#include "tools/dmbt/graph/channel_tune.h"
#include "tools/dmbt/graph/pid_filter_node.h"
#include "tools/dmbt/graph/tuner_graph.h"
#include "tools/dmbt/session/frequency.h"
#include "tools/dmbt/stream/stream_capture.h"

namespace dmbt {

void SoakCounts::Add(const SoakCounts& other) {
    plugs += other.plugs;
    tunes += other.tunes;
    locks += other.locks;
    streams += other.streams;
    stream_bytes += other.stream_bytes;
    pid_changes += other.pid_changes;
    removals += other.removals;
}

namespace {

// Channels of the built-in air: three that lock, one with nothing on it.
struct Channel {
    uint32_t khz;
    bool on_air;
};
constexpr Channel kChannels[] = {{474000, true}, {482000, true}, {490000, true}, {554000, false}};

// Long enough for several frames, short enough for thousands of steps.
constexpr host::VirtualTime kStreamTime = host::Milliseconds(300);
// At full speed a read gathers 512 one-millisecond packets, and a start
// throws the first two reads away: the first frames arrive after about 1.5 s.
constexpr host::VirtualTime kFullSpeedStreamTime = host::Seconds(2);
// What the frames of a short stream are written to: only the checks matter.
constexpr char kStreamSink[] = "/dev/null";

// The receivers a walk adds to the session's own, in turn: the other cold
// bridge, the ROM unit, then the vendor's again.
constexpr int kAddedVariants[] = {2, receiver::kRomUnitVariant, 1};
static_assert(std::size(kAddedVariants) + 1 >= kMostSoakReceivers);

// What a demultiplexer maps when it knows nothing of the multiplex: the PAT,
// the network and service tables, and a few elementary streams.
constexpr uint16_t kCommonPids[] = {0x0000, 0x0010, 0x0011, 0x0100, 0x0101, 0x0200};
// A PID change maps one to this many PIDs.
constexpr uint64_t kMostMappedPids = 4;
// PIDs below this carry the tables; the rest elementary streams.
constexpr uint16_t kFirstStreamPid = 0x0020;
// The variant whose stream pipe is an OUT endpoint at full speed.
constexpr int kOutPipeStreamVariant = 2;
// What the driver says when it stops reissuing reads that keep failing.
constexpr char kReadsGivenUp[] = "stream read given up";

enum class Step {
    Plug,
    OpenGraph,
    Tune,
    Stream,
    ChangePids,
    ClosePins,
    PowerCycle,
    StopStart,
    Remove
};

// One receiver of the machine and where the walk has it.
struct Unit {
    size_t index = 0;
    bool plugged = false;
    bool locked = false;
    std::unique_ptr<TunerGraph> graph;
    std::vector<uint16_t> mapped;  // PIDs mapped on the graph's PID filter node
    SoakCounts counts;
};

bool SameFilter(const receiver::PidFilterView& a, const receiver::PidFilterView& b) {
    return a.applied == b.applied && a.pass_all == b.pass_all && a.pids == b.pids;
}

bool FilterPasses(const receiver::PidFilterView& filter, uint16_t pid) {
    return filter.applied && (filter.pass_all || std::find(filter.pids.begin(), filter.pids.end(),
                                                           pid) != filter.pids.end());
}

std::string Hex(uint16_t pid) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", pid);
    return text;
}

// The driver's trace of a map, which shows that the request reached the node.
std::string MapTrace(size_t count, MEDIA_SAMPLE_CONTENT content) {
    return "-->  MAP_PIDs Length=" + std::to_string(count) +
           ", Type = " + std::to_string(static_cast<int>(content));
}

class Walk {
  public:
    Walk(Session& session, const SoakOptions& options)
        : session_(session), options_(options), random_(options.seed) {
        if (options.receivers < 1 || options.receivers > kMostSoakReceivers)
            throw std::invalid_argument("a walk drives 1 to " + std::to_string(kMostSoakReceivers) +
                                        " receivers");
        while (session_.receiver_count() < options.receivers)
            session_.AddReceiver(kAddedVariants[session_.receiver_count() - 1]);
        for (size_t i = 0; i < options.receivers; ++i) {
            units_.emplace_back();
            units_.back().index = i;
            session_.SelectReceiver(i);
            units_.back().counts.variant = session_.unit().options().variant;
        }
    }

    SoakResult Run() {
        session_.machine().usb().SetTraceCapacity(kTraceEntries);
        for (uint64_t n = 1; n <= options_.cycles; ++n) {
            result_.cycles = n;
            std::string name;
            std::string failure;
            try {
                Unit& unit = ChooseUnit();
                session_.SelectReceiver(unit.index);
                failure = TakeStep(unit, Choose(unit), &name);
                if (units_.size() > 1)
                    name = "receiver " + std::to_string(unit.index + 1) + ": " + name;
            } catch (const std::exception& error) {
                failure = error.what();
            }
            size_t violations = session_.machine().verifier().Violations().size();
            if (failure.empty() && violations > seen_violations_)
                failure = "verifier: " + session_.machine().verifier().Violations().back();
            seen_violations_ = violations;
            if (options_.progress) options_.progress(n);
            if (!failure.empty()) {
                ++result_.faults;
                result_.failed_step = name;
                result_.failure = failure;
                break;
            }
        }
        for (Unit& unit : units_) {
            unit.graph.reset();
            result_.receivers.push_back(unit.counts);
            result_.totals.Add(unit.counts);
        }
        result_.virtual_seconds = static_cast<double>(session_.machine().scheduler().Now()) / 1e9;
        return result_;
    }

  private:
    static constexpr size_t kTraceEntries = 4096;

    bool Started() {
        host::ks::DeviceHandle device = session_.device();
        return device != host::ks::kNoDevice && session_.machine().pnp().IsPresent(device) &&
               session_.WarmStarted();
    }

    // A walk of one receiver draws nothing for it, and so walks as it always has.
    Unit& ChooseUnit() {
        if (units_.size() == 1) return units_[0];
        return units_[random_() % units_.size()];
    }

    // The steps that make sense in each state; a doubled step is twice as likely.
    Step Choose(const Unit& unit) {
        static constexpr Step kUnplugged[] = {Step::Plug};
        static constexpr Step kIdle[] = {Step::OpenGraph, Step::OpenGraph, Step::PowerCycle,
                                         Step::StopStart, Step::Remove};
        static constexpr Step kOpen[] = {Step::Tune,   Step::Tune,       Step::Stream,
                                         Step::Stream, Step::ChangePids, Step::ClosePins,
                                         Step::Remove};
        if (!unit.plugged) return kUnplugged[random_() % std::size(kUnplugged)];
        if (!unit.graph) return kIdle[random_() % std::size(kIdle)];
        return kOpen[random_() % std::size(kOpen)];
    }

    // Returns what went wrong, or nothing.
    std::string TakeStep(Unit& unit, Step step, std::string* name) {
        host::Host& machine = session_.machine();
        switch (step) {
            case Step::Plug:
                *name = "plug";
                session_.Plug();
                session_.Settle();
                unit.plugged = true;
                unit.locked = false;
                ++unit.counts.plugs;
                return Started() ? "" : "the receiver did not come up warm and started";
            case Step::OpenGraph:
                *name = "open the filter and its pins";
                unit.graph = std::make_unique<TunerGraph>(session_.device());
                unit.locked = false;
                unit.mapped.clear();
                return "";
            case Step::Tune: {
                const Channel& channel = kChannels[random_() % std::size(kChannels)];
                *name = "tune " + FormatFrequency(channel.khz);
                TuneOutcome outcome = TuneChannel(session_, *unit.graph, channel.khz);
                ++unit.counts.tunes;
                unit.locked = outcome.locked;
                if (outcome.locked) ++unit.counts.locks;
                if (outcome.locked != channel.on_air)
                    return outcome.locked ? "locked where nothing is on the air"
                                          : "no lock: " + outcome.reason;
                return "";
            }
            case Step::Stream:
                *name = "stream";
                return unit.locked ? Stream(unit, nullptr) : "";
            case Step::ChangePids:
                return ChangePids(unit, name);
            case Step::ClosePins:
                *name = "close the pins and the filter";
                unit.graph.reset();
                unit.mapped.clear();
                return "";
            case Step::PowerCycle:
                *name = "power D3, then D0";
                if (machine.pnp().SetPower(session_.device(), PowerDeviceD3) != STATUS_SUCCESS)
                    return "D3 refused";
                session_.Run(host::Milliseconds(100));
                if (machine.pnp().SetPower(session_.device(), PowerDeviceD0) != STATUS_SUCCESS)
                    return "D0 refused";
                session_.Settle();
                return Started() ? "" : "not started after the return to D0";
            case Step::StopStart:
                *name = "Stop, then Start";
                if (machine.pnp().Stop(session_.device()) != STATUS_SUCCESS) return "Stop failed";
                if (machine.pnp().Start(session_.device()) != STATUS_SUCCESS) return "Start failed";
                return Started() ? "" : "not started after Start";
            case Step::Remove: {
                *name = "surprise removal";
                unit.graph.reset();
                unit.mapped.clear();
                const host::usb::PortId port = session_.port();
                machine.usb().Detach(port);
                session_.Settle();
                unit.plugged = false;
                ++unit.counts.removals;
                return machine.usb().PendingRequests(port) == 0
                           ? ""
                           : "requests still pending after removal";
            }
        }
        return "";
    }

    // At full speed the downloaded firmware's pipe 4, where variant 2
    // streams, is an OUT endpoint: that receiver has no stream to give.
    bool CanStream(const Unit& unit) const {
        return !(session_.options().full_speed && unit.counts.variant == kOutPipeStreamVariant);
    }

    // A receiver that cannot stream: the driver gives its failing reads up
    // and delivers nothing, and the walk goes on with the receiver.
    std::string StreamRefused(Unit& unit) {
        host::DebugLog& log = session_.machine().debug_log();
        log.Clear();
        CaptureOptions options;
        options.path = kStreamSink;
        options.duration = kFullSpeedStreamTime;
        CaptureResult capture = CaptureStream(session_, *unit.graph, options);
        ++unit.counts.streams;
        if (capture.frames > 0 || capture.bytes > 0)
            return "frames from a stream pipe that is an OUT endpoint at full speed";
        for (const std::string& line : log.Lines())
            if (line.find(kReadsGivenUp) != std::string::npos) return "";
        return "the stream's reads failed and were not given up";
    }

    // A short stream, checked against the receiver's record of its reads.
    // `on_slice`, when given, runs after the stream's first slice.
    std::string Stream(Unit& unit, const std::function<void()>& on_slice) {
        if (!CanStream(unit)) {
            if (on_slice) on_slice();
            return StreamRefused(unit);
        }
        CaptureOptions options;
        options.path = kStreamSink;
        options.duration = session_.options().full_speed ? kFullSpeedStreamTime : kStreamTime;
        uint64_t bytes_before_slice = 0;
        bool sliced = false;
        if (on_slice) {
            options.progress = [&](host::VirtualTime, uint64_t bytes) {
                if (!sliced) bytes_before_slice = bytes;
            };
            options.on_slice = [&](host::VirtualTime, const TsAnalysis&) {
                if (!sliced) on_slice();
                sliced = true;
                return true;
            };
        }
        CaptureResult capture = CaptureStream(session_, *unit.graph, options);
        ++unit.counts.streams;
        unit.counts.stream_bytes += capture.bytes;
        const StreamAccount& account = capture.account;
        if (!capture.write_error.empty()) return "writing the stream: " + capture.write_error;
        if (capture.frames == 0) return "no frame arrived";
        if (!account.start_found) return "the frames begin in none of the receiver's reads";
        if (account.unmatched_file_bytes > 0)
            return std::to_string(account.unmatched_file_bytes) +
                   " bytes delivered that the receiver never sent";
        if (account.dropped_bytes > 0)
            return std::to_string(account.dropped_bytes) + " bytes dropped by the driver's ring";
        if (capture.sync.sync_losses > 0)
            return std::to_string(capture.sync.sync_losses) + " packets out of sync";
        if (on_slice && capture.bytes == bytes_before_slice)
            return "the stream stopped at the PID filter change";
        const receiver::PidFilterView filter = session_.unit().ActivePidFilter();
        for (const PidCount& seen : capture.stream.pids)
            if (!FilterPasses(filter, seen.pid))
                return "PID " + Hex(seen.pid) +
                       " delivered, which the receiver's filter holds back";
        return "";
    }

    // New PIDs, drawn from what the receiver hears when it is locked.
    std::vector<uint16_t> DrawPids(const Unit& unit) {
        std::vector<uint16_t> candidates(std::begin(kCommonPids), std::end(kCommonPids));
        if (unit.locked) {
            const receiver::ReceptionView reception = session_.unit().Reception();
            if (reception.multiplex && !reception.multiplex->content.pids.empty())
                candidates = reception.multiplex->content.pids;
        }
        const uint64_t count = 1 + random_() % kMostMappedPids;
        std::vector<uint16_t> pids;
        for (uint64_t i = 0; i < count; ++i) {
            uint16_t pid = candidates[random_() % candidates.size()];
            if (std::find(pids.begin(), pids.end(), pid) == pids.end()) pids.push_back(pid);
        }
        return pids;
    }

    // What the platform's demultiplexer does when the viewer moves on: the
    // PIDs mapped before are unmapped, the new ones mapped by kind. The node
    // only takes note: the receiver's own filter, set by the last commit,
    // stays as it was, and a stream running through the change goes on
    // whole.
    std::string ChangePids(Unit& unit, std::string* name) {
        const std::vector<uint16_t> pids = DrawPids(unit);
        *name = "map PIDs";
        for (uint16_t pid : pids) *name += " " + Hex(pid);
        ++unit.counts.pid_changes;

        std::string failure;
        auto change = [&] {
            host::DebugLog& log = session_.machine().debug_log();
            log.Clear();
            const receiver::PidFilterView before = session_.unit().ActivePidFilter();
            if (!unit.mapped.empty() && UnmapPids(*unit.graph, unit.mapped) != STATUS_SUCCESS) {
                failure = "unmapping the PIDs mapped before failed";
                return;
            }
            std::vector<uint16_t> tables, streams;
            for (uint16_t pid : pids) (pid < kFirstStreamPid ? tables : streams).push_back(pid);
            std::vector<std::string> traces;
            for (const auto& [content, group] :
                 {std::make_pair(MEDIA_MPEG2_PSI, tables),
                  std::make_pair(MEDIA_ELEMENTARY_STREAM, streams)}) {
                if (group.empty()) continue;
                if (MapPids(*unit.graph, content, group) != STATUS_SUCCESS) {
                    failure = "mapping the PIDs failed";
                    return;
                }
                traces.push_back(MapTrace(group.size(), content));
            }
            unit.mapped = pids;
            const std::vector<std::string> lines = log.Lines();
            for (const std::string& trace : traces)
                if (std::find(lines.begin(), lines.end(), trace) == lines.end()) {
                    failure = "the PID filter node did not take the map (no \"" + trace + "\")";
                    return;
                }
            if (!SameFilter(before, session_.unit().ActivePidFilter()))
                failure = "the receiver's PID filter changed with the node's map";
        };
        if (!unit.locked) {
            change();
            return failure;
        }
        *name += " while streaming";
        std::string stream = Stream(unit, change);
        return failure.empty() ? stream : failure;
    }

    Session& session_;
    const SoakOptions& options_;
    std::mt19937_64 random_;
    SoakResult result_;
    std::vector<Unit> units_;
    size_t seen_violations_ = 0;
};

}  // namespace

SoakResult RunSoakWalk(Session& session, const SoakOptions& options) {
    return Walk(session, options).Run();
}

}  // namespace dmbt
