#include "tools/dmbt/stream/stream_capture.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "host/usb/usb_bus.h"
#include "tools/dmbt/session/stop_signals.h"
#include "tools/dmbt/stream/capture_sink.h"

namespace dmbt {

namespace {

// A capture's stream reads would fill the bus trace at some 600 a second,
// 4 KiB each; only the newest are kept.
constexpr size_t kCaptureTraceEntries = 4096;

std::function<void(host::VirtualTime)>& SliceHook() {
    static std::function<void(host::VirtualTime)> hook;
    return hook;
}

receiver::StreamCounters Since(const receiver::StreamCounters& now,
                               const receiver::StreamCounters& before) {
    receiver::StreamCounters delta;
    delta.produced = now.produced - before.produced;
    delta.passed = now.passed - before.passed;
    delta.filtered = now.filtered - before.filtered;
    delta.dropped = now.dropped - before.dropped;
    delta.flushed = now.flushed - before.flushed;
    delta.delivered_bytes = now.delivered_bytes - before.delivered_bytes;
    delta.delivered_transfers = now.delivered_transfers - before.delivered_transfers;
    delta.withdrawn_bytes = now.withdrawn_bytes - before.withdrawn_bytes;
    return delta;
}

class CaptureRun {
  public:
    CaptureRun(Session& session, const CaptureOptions& options, CaptureResult& result)
        : unit_(session.unit()),
          clock_(session.machine().scheduler()),
          options_(options),
          result_(result) {
        output_ = options.output;
        if (output_ == nullptr) {
            file_ = std::make_unique<OutputFile>("--output", options.path);
            file_output_ = std::make_unique<FileOutput>(*file_);
            output_ = file_output_.get();
        }
    }

    const TsAnalysis& analysis() const { return analysis_; }
    bool OutputFailed() const { return !output_->error().empty(); }

    std::shared_ptr<CaptureSink> sink() const { return sink_; }

    // Reads the receiver completed at or before `time_ns` reached the host
    // before the stream started: they are no part of the capture.
    void StartsAfter(uint64_t time_ns) { starts_after_ns_ = time_ns; }

    // The receiver's reads since the last call; the record starts afresh
    // when `more` are to come. Returns the receiver's counters now, less the
    // reads that came before the capture.
    receiver::StreamCounters TakeRecord(bool more) {
        const receiver::StreamView view = unit_.Stream();
        for (const receiver::StreamDelivery& delivery : view.deliveries) {
            if (delivery.time_ns <= starts_after_ns_) {
                ++early_reads_;
                early_bytes_ += delivery.length;
                continue;
            }
            const uint8_t* data = view.recorded.data() + delivery.offset;
            accounting_.AddRead(data, delivery.length);
            if (options_.on_read) options_.on_read(data, delivery.length);
        }
        unit_.RecordStream(more);
        receiver::StreamCounters counters = view.counters;
        counters.delivered_transfers -= early_reads_;
        counters.delivered_bytes -= early_bytes_;
        return counters;
    }

    // The capture's times are seconds from `start`.
    void StartsAt(host::VirtualTime start) {
        start_ = start;
        last_completed_ = 0;
    }

    void TakeFrames() {
        for (const CapturedFrame& frame : sink_->Take()) {
            ++result_.frames;
            if (frame.data.size() != kTransportFrameBytes) ++result_.short_frames;
            Write(frame.data);
            sync_.Feed(frame.data.data(), frame.data.size());
            accounting_.AddFrame(frame.data.data(), frame.data.size(), frame.ejected);
            // A frame's packets arrived between the completion of the one
            // before and its own.
            const double completed = static_cast<double>(frame.completed - start_) / 1e9;
            analysis_.Feed(frame.data.data(), frame.data.size(), last_completed_, completed);
            last_completed_ = completed;
        }
    }

    void Finish(double end) {
        output_->Close();
        if (result_.write_error.empty()) result_.write_error = output_->error();
        // A file of its own is kept when something whole reached it.
        if (file_ && result_.bytes > 0 && result_.write_error.empty() && !file_->Commit()) {
            result_.write_error = file_->error();
        }
        sync_.Finish();
        accounting_.Finish();
        analysis_.Finish(end);
        result_.sync = sync_.counts();
        result_.account = accounting_.account();
        result_.stream = analysis_.Report();
    }

  private:
    void Write(const std::vector<uint8_t>& data) {
        if (OutputFailed()) return;
        output_->Write(data.data(), data.size());
        if (OutputFailed()) return;
        result_.bytes += data.size();
    }

    receiver::Receiver& unit_;
    const host::Scheduler& clock_;
    const CaptureOptions& options_;
    CaptureResult& result_;
    std::unique_ptr<OutputFile> file_;
    std::unique_ptr<FileOutput> file_output_;
    StreamOutput* output_ = nullptr;
    TsAnalysis analysis_;
    std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>(clock_);
    host::VirtualTime start_ = 0;
    double last_completed_ = 0;
    TsSyncCheck sync_;
    StreamAccounting accounting_;
    uint64_t starts_after_ns_ = 0;
    uint64_t early_reads_ = 0, early_bytes_ = 0;
};

}  // namespace

void SetCaptureSliceHook(std::function<void(host::VirtualTime)> hook) {
    SliceHook() = std::move(hook);
}

CaptureResult CaptureStream(Session& session, const TunerGraph& graph,
                            const CaptureOptions& options) {
    CaptureResult result;
    result.path = options.path;
    CaptureRun run(session, options, result);
    if (!graph.transport().AttachConsumer(run.sink())) {
        throw std::runtime_error("the transport output pin has no frames to take");
    }
    session.machine().usb().SetTraceCapacity(kCaptureTraceEntries);
    host::Scheduler& clock = session.machine().scheduler();
    receiver::Receiver& unit = session.unit();

    graph.SetTransportState(KSSTATE_RUN);
    graph.SetAntennaState(KSSTATE_PAUSE);
    // A read reaches the host one wire latency after the receiver completed
    // it: the record begins that much before the stream starts, so that the
    // reads the driver discards at the start are all in it.
    const host::VirtualTime latency = session.machine().usb().WireLatency(
        session.options().full_speed ? host::usb::BusSpeed::Full : host::usb::BusSpeed::High);
    const receiver::StreamCounters before = unit.Stream().counters;
    unit.RecordStream(true);
    session.Run(latency);
    const host::VirtualTime start = clock.Now();
    run.StartsAfter(start - latency);
    run.StartsAt(start);
    graph.SetAntennaState(KSSTATE_RUN);
    auto seconds = [&] { return static_cast<double>(clock.Now() - start) / 1e9; };
    for (host::VirtualTime elapsed = 0; elapsed < options.duration;) {
        const host::VirtualTime step = std::min(kCaptureSlice, options.duration - elapsed);
        session.Run(step);
        elapsed += step;
        run.TakeRecord(true);
        run.TakeFrames();
        if (options.progress) options.progress(elapsed, result.bytes);
        if (SliceHook()) SliceHook()(elapsed);
        result.stopped_by = StopRequested();
        if (result.stopped_by != 0) break;
        if (run.OutputFailed()) break;
        if (options.on_slice && !options.on_slice(elapsed, run.analysis())) break;
    }
    graph.SetAntennaState(KSSTATE_STOP);
    result.seconds = seconds();
    result.receiver = Since(run.TakeRecord(false), before);
    run.TakeFrames();
    graph.SetTransportState(KSSTATE_STOP);
    run.TakeFrames();
    graph.transport().AttachConsumer(nullptr);
    run.Finish(seconds());
    return result;
}

}  // namespace dmbt
