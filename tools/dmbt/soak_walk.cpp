/*
 * Implements the seeded random walk behind RunSoakWalk. A Walk holds the session, a 64-bit
 * Mersenne Twister seeded from the options, the open TunerGraph if there is one, and two flags,
 * plugged and locked. The flags and the graph together decide which steps Choose may draw. Run
 * takes one step per cycle and turns a thrown exception or a returned message into a failure. It
 * then checks whether the machine's verifier recorded a new violation since the previous step. The
 * first failure ends the walk. Every choice comes from the one generator, in step order.
 */
#include "tools/dmbt/soak_walk.h"

#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include "host/kernel/scheduler.h"
#include "host/ks/pnp_harness.h"
#include "host/usb/usb_bus.h"
#include "host/verifier/verifier.h"
#include "tools/dmbt/channel_tune.h"
#include "tools/dmbt/frequency.h"
#include "tools/dmbt/stream_capture.h"
#include "tools/dmbt/tuner_graph.h"

namespace dmbt {
namespace {

// Channels of the built-in air: three that lock, one with nothing on it.
struct Channel {
    // Frequency in kHz, as passed to TuneChannel and FormatFrequency.
    uint32_t khz;
    // The expected lock; a Tune step fails when the outcome differs either way.
    bool on_air;
};
// Drawn uniformly by Tune, so on average one tune in four aims at 554000, where no lock is
// expected.
constexpr Channel kChannels[] = {{474000, true}, {482000, true}, {490000, true}, {554000, false}};

// Long enough for several frames, short enough for thousands of steps.
constexpr host::VirtualTime kStreamTime = host::Milliseconds(300);
// What the frames of a short stream are written to: only the checks matter.
constexpr char kStreamSink[] = "/dev/null";

// Choose draws from these by state; Plug is the only step while unplugged.
enum class Step { Plug, OpenGraph, Tune, Stream, ClosePins, PowerCycle, StopStart, Remove };

class Walk {
  public:
    // Keeps references to session and options, so both must outlive the Walk.
    Walk(Session& session, const SoakOptions& options)
        : session_(session), options_(options), random_(options.seed) {}

    SoakResult Run() {
        session_.machine().usb().SetTraceCapacity(kTraceEntries);
        for (uint64_t n = 1; n <= options_.cycles; ++n) {
            // Set before the step runs, so a failing step is counted, which the replay command
            // relies on.
            result_.cycles = n;
            std::string name;
            std::string failure;
            try {
                // Choose draws before TakeStep does, and both use random_, so the order of draws
                // is fixed for a seed.
                failure = TakeStep(Choose(), &name);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            size_t violations = session_.machine().verifier().Violations().size();
            // Only violations added since the last step count, and only the newest is named; a
            // step's own failure message wins over it.
            if (failure.empty() && violations > seen_violations_)
                failure = "verifier: " + session_.machine().verifier().Violations().back();
            // Remembered on every step so that findings from earlier steps are not blamed on later
            // ones.
            seen_violations_ = violations;
            // Called for the failing step too, before the loop breaks.
            if (options_.progress) options_.progress(n);
            if (!failure.empty()) {
                ++result_.faults;
                result_.failed_step = name;
                result_.failure = failure;
                break;
            }
        }
        // Closes any open pins and filter before the caller shuts the session down.
        graph_.reset();
        // Now() is divided into seconds by 1e9, e.g. 2,500,000,000 gives 2.5.
        result_.virtual_seconds = static_cast<double>(session_.machine().scheduler().Now()) / 1e9;
        return result_;
    }

  private:
    static constexpr size_t kTraceEntries = 4096;

    // All three must hold: a device on the port, still present in plug and play, and started warm
    // with its filter factory.
    bool Started() {
        host::ks::DeviceHandle device = session_.device();
        return device != host::ks::kNoDevice && session_.machine().pnp().IsPresent(device) &&
               session_.WarmStarted();
    }

    // The steps that make sense in each state; a doubled step is twice as likely.
    Step Choose() {
        static constexpr Step kUnplugged[] = {Step::Plug};
        static constexpr Step kIdle[] = {Step::OpenGraph, Step::OpenGraph, Step::PowerCycle,
                                         Step::StopStart, Step::Remove};
        static constexpr Step kOpen[] = {Step::Tune,   Step::Tune,      Step::Stream,
                                         Step::Stream, Step::ClosePins, Step::Remove};
        // Repeated entries weight the draw: in kIdle, OpenGraph has 2 chances in 5; in kOpen, Tune
        // and Stream each have 2 in 6.
        if (!plugged_) return kUnplugged[random_() % std::size(kUnplugged)];
        if (!graph_) return kIdle[random_() % std::size(kIdle)];
        return kOpen[random_() % std::size(kOpen)];
    }

    // Returns what went wrong, or nothing.
    std::string TakeStep(Step step, std::string* name) {
        host::Host& machine = session_.machine();
        switch (step) {
            case Step::Plug:
                *name = "plug";
                // Settle waits for the cold bridge to take its firmware and come back warm, so
                // Started checks the warm device.
                session_.Plug();
                session_.Settle();
                plugged_ = true;
                // A fresh device has not tuned, so a Stream before a Tune that locks passes
                // without streaming.
                locked_ = false;
                ++result_.plugs;
                return Started() ? "" : "the receiver did not come up warm and started";
            case Step::OpenGraph:
                *name = "open the filter and its pins";
                // Opened on the device present now; a graph never survives a removal, because
                // Remove resets it and only Remove clears plugged_.
                graph_ = std::make_unique<TunerGraph>(session_.device());
                locked_ = false;
                return "";
            case Step::Tune: {
                const Channel& channel = kChannels[random_() % std::size(kChannels)];
                *name = "tune " + FormatFrequency(channel.khz);
                TuneOutcome outcome = TuneChannel(session_, *graph_, channel.khz);
                ++result_.tunes;
                locked_ = outcome.locked;
                if (outcome.locked) ++result_.locks;
                // Fails on a lock where nothing is on the air, or on no lock for a live channel,
                // with the tuner's reason.
                if (outcome.locked != channel.on_air)
                    return outcome.locked ? "locked where nothing is on the air"
                                          : "no lock: " + outcome.reason;
                return "";
            }
            case Step::Stream:
                *name = "stream";
                // Without a lock this step passes without streaming.
                return locked_ ? Stream() : "";
            case Step::ClosePins:
                *name = "close the pins and the filter";
                graph_.reset();
                return "";
            case Step::PowerCycle:
                *name = "power D3, then D0";
                // Reached only with no graph open, because PowerCycle is in kIdle and not in
                // kOpen.
                if (machine.pnp().SetPower(session_.device(), PowerDeviceD3) != STATUS_SUCCESS)
                    return "D3 refused";
                // 100 ms of virtual time in D3 before D0 is asked for.
                session_.Run(host::Milliseconds(100));
                if (machine.pnp().SetPower(session_.device(), PowerDeviceD0) != STATUS_SUCCESS)
                    return "D0 refused";
                // Lets the device come back before Started checks that it is warm again.
                session_.Settle();
                return Started() ? "" : "not started after the return to D0";
            case Step::StopStart:
                *name = "Stop, then Start";
                // Also reached only with no graph open; each call must succeed before Started
                // confirms the device is up.
                if (machine.pnp().Stop(session_.device()) != STATUS_SUCCESS) return "Stop failed";
                if (machine.pnp().Start(session_.device()) != STATUS_SUCCESS) return "Start failed";
                return Started() ? "" : "not started after Start";
            case Step::Remove:
                *name = "surprise removal";
                // The graph goes first, so its pins and filter close while the port is still
                // attached.
                graph_.reset();
                machine.usb().Detach(session_.port());
                session_.Settle();
                plugged_ = false;
                ++result_.removals;
                // Any request still pending on the bus once removal has settled counts as a
                // failure.
                return machine.usb().PendingRequests() == 0
                           ? ""
                           : "requests still pending after removal";
        }
        return "";
    }

    // A short stream, checked against the receiver's record of its reads.
    std::string Stream() {
        // Frames go to kStreamSink; the checks below run in a fixed order, and the first that
        // fails is reported.
        CaptureOptions options;
        options.path = kStreamSink;
        options.duration = kStreamTime;
        CaptureResult capture = CaptureStream(session_, *graph_, options);
        ++result_.streams;
        result_.stream_bytes += capture.bytes;
        const StreamAccount& account = capture.account;
        if (!capture.write_error.empty()) return "writing the stream: " + capture.write_error;
        if (capture.frames == 0) return "no frame arrived";
        // False when the file's first bytes match none of the receiver's reads.
        if (!account.start_found) return "the frames begin in none of the receiver's reads";
        if (account.unmatched_file_bytes > 0)
            return std::to_string(account.unmatched_file_bytes) +
                   " bytes delivered that the receiver never sent";
        if (account.dropped_bytes > 0)
            return std::to_string(account.dropped_bytes) + " bytes dropped by the driver's ring";
        if (capture.sync.sync_losses > 0)
            return std::to_string(capture.sync.sync_losses) + " packets out of sync";
        return "";
    }

    Session& session_;
    const SoakOptions& options_;
    // Seeded once, in the constructor; every choice the walk makes comes from it.
    std::mt19937_64 random_;
    SoakResult result_;
    std::unique_ptr<TunerGraph> graph_;
    bool plugged_ = false;
    bool locked_ = false;
    // The verifier's violation count after the previous step, the baseline for spotting new ones.
    size_t seen_violations_ = 0;
};

}  // namespace

// A temporary Walk that lives until Run returns, so the references it keeps stay valid.
SoakResult RunSoakWalk(Session& session, const SoakOptions& options) {
    return Walk(session, options).Run();
}

}  // namespace dmbt
