// Simulated streaming speed at DMB-T/H's top rate, in virtual seconds per
// second of wall time: the stack on its own (receiver, USB bus, driver,
// kernel streaming, frames handed back as soon as they complete), and dmbt's
// capture on top of it (the file, the packet checks and the byte-for-byte
// accounting against the receiver's record).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_session.h"
#include "host/ks/frame_consumer.h"
#include "host/usb/usb_bus.h"
#include "tools/dmbt/graph/channel_tune.h"
#include "tools/dmbt/stream/stream_capture.h"

namespace {

constexpr uint32_t kChannelKhz = 474000;
constexpr int kVirtualSeconds = 10;

// One multiplex that the search locks at once, at 32,486,400 bit/s.
std::string TopRatePlan() {
    std::string path = "/tmp/dmbt-bench-" + std::to_string(::getpid()) + "-plan.json";
    std::ofstream(path) << R"({"multiplexes": [{"frequency_khz": 474000, "mode_select": 2,
        "r18_bit0": 0, "r19_bit0": 0, "carrier_word": 758016835, "bit_rate": 32486400,
        "content": {"name": "Top Rate"}}]})";
    return path;
}

// Counts the bytes of each frame and gives the frame straight back.
class CountingConsumer : public host::ks::FrameConsumer {
  public:
    void OnFrame(host::ks::FrameHold frame) override { bytes += frame.frame().data_used; }
    uint64_t bytes = 0;
};

void BM_StreamingStackVirtualSecondsPerWallSecond(benchmark::State& state) {
    dmbt::SessionOptions options;
    options.plan_file = TopRatePlan();
    double wall = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        bench::BenchSession machine(options);
        dmbt::TunerGraph& graph = machine.graph();
        dmbt::TuneOutcome tune = dmbt::TuneChannel(machine.session(), graph, kChannelKhz);
        if (!tune.locked) {
            state.SkipWithError("the channel did not lock");
            break;
        }
        // As dmbt's capture does: a stream would fill the bus trace without end.
        machine.session().machine().usb().SetTraceCapacity(4096);
        auto consumer = std::make_shared<CountingConsumer>();
        graph.transport().AttachConsumer(consumer);
        graph.SetTransportState(KSSTATE_RUN);
        graph.SetAntennaState(KSSTATE_PAUSE);
        auto start = std::chrono::steady_clock::now();
        graph.SetAntennaState(KSSTATE_RUN);
        machine.session().Run(host::Seconds(kVirtualSeconds));
        graph.SetAntennaState(KSSTATE_STOP);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        graph.SetTransportState(KSSTATE_STOP);
        graph.transport().AttachConsumer(nullptr);
        state.SetIterationTime(seconds);
        wall += seconds;
        bytes += consumer->bytes;
    }
    std::remove(options.plan_file.c_str());
    state.counters["virtual_s_per_wall_s"] =
        static_cast<double>(state.iterations()) * kVirtualSeconds / wall;
    state.counters["captured_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_StreamingStackVirtualSecondsPerWallSecond)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_CaptureVirtualSecondsPerWallSecond(benchmark::State& state) {
    dmbt::SessionOptions options;
    options.plan_file = TopRatePlan();
    const std::string capture = "/tmp/dmbt-bench-" + std::to_string(::getpid()) + ".ts";
    double wall = 0;
    uint64_t bytes = 0;
    for (auto _ : state) {
        bench::BenchSession machine(options);
        dmbt::TuneOutcome tune =
            dmbt::TuneChannel(machine.session(), machine.graph(), kChannelKhz);
        if (!tune.locked) {
            state.SkipWithError("the channel did not lock");
            break;
        }
        dmbt::CaptureOptions capture_options;
        capture_options.path = capture;
        capture_options.duration = host::Seconds(kVirtualSeconds);
        auto start = std::chrono::steady_clock::now();
        dmbt::CaptureResult result =
            dmbt::CaptureStream(machine.session(), machine.graph(), capture_options);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        wall += seconds;
        bytes += result.bytes;
    }
    std::remove(capture.c_str());
    std::remove(options.plan_file.c_str());
    state.counters["virtual_s_per_wall_s"] =
        static_cast<double>(state.iterations()) * kVirtualSeconds / wall;
    state.counters["captured_MiB"] = static_cast<double>(bytes) / (1 << 20);
}
BENCHMARK(BM_CaptureVirtualSecondsPerWallSecond)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
