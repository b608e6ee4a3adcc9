// The transport stream of a tuned graph run into a file: the consumer on the
// transport output pin, both pins walked to KSSTATE_RUN (the transport pin
// first, so that frames wait for the stream; the antenna pin's run starts
// it), the clock run in slices, both pins back to KSSTATE_STOP. Each slice
// writes the frames that completed to the file in order and checks them:
// the packets (ts_sync_check.h) and where the receiver's bytes went
// (stream_accounting.h), from the receiver's record of what it sent, taken
// slice by slice so that nothing of a long capture is kept. The stream is
// analysed as it comes (ts_analysis.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "receiver/bridge/stream_engine.h"
#include "tools/dmbt/graph/tuner_graph.h"
#include "tools/dmbt/session/session.h"
#include "tools/dmbt/stream/stream_accounting.h"
#include "tools/dmbt/stream/stream_output.h"
#include "tools/dmbt/stream/ts_analysis.h"
#include "tools/dmbt/stream/ts_sync_check.h"

namespace dmbt {

// Each slice of virtual time ends with the frames written and checked.
constexpr host::VirtualTime kCaptureSlice = host::Milliseconds(100);

struct CaptureOptions {
    // The file written when `output` is not given; it is put in place
    // (output_file.h) once the capture wrote to it without a failure.
    std::string path;
    // Where the bytes go in place of `path`; the capture stops early once it
    // fails (a player that went away).
    StreamOutput* output = nullptr;
    host::VirtualTime duration = host::Seconds(10);
    // After each slice: the virtual time captured so far and the bytes written.
    std::function<void(host::VirtualTime, uint64_t)> progress;
    // After each slice, with the analysis so far: false stops the capture
    // there (it has seen what it was for).
    std::function<bool(host::VirtualTime, const TsAnalysis&)> on_slice;
    // Each read of the capture as the receiver's record has it, in order
    // (for tests, to set the file against).
    std::function<void(const uint8_t*, size_t)> on_read;
};

struct CaptureResult {
    std::string path;
    double seconds = 0;  // virtual time the antenna pin spent running
    uint64_t bytes = 0;
    uint64_t frames = 0;
    uint64_t short_frames = 0;  // not a whole kTransportFrameBytes frame
    std::string write_error;    // the file could not be written
    int stopped_by = 0;         // the signal that cut it short (stop_signals.h), or 0
    TsReport stream;            // what the stream carried
    TsSyncCounts sync;
    StreamAccount account;
    receiver::StreamCounters receiver;  // the receiver's counters over the capture
};

// For tests: runs after each slice of every capture, with the virtual time
// captured so far, just before the capture looks for a stop request; a signal
// raised in it arrives at a virtual time of the test's choosing. An empty
// hook removes it.
void SetCaptureSliceHook(std::function<void(host::VirtualTime)> hook);

// Captures from `graph`, whose tune locked. It stops early, with the graph
// stopped as at the end, when the output fails, `on_slice` says so or a
// signal asks the run to stop (stop_signals.h). Throws UsageError when the file
// cannot be written, std::runtime_error when a pin refuses a state.
CaptureResult CaptureStream(Session& session, const TunerGraph& graph,
                            const CaptureOptions& options);

}  // namespace dmbt
