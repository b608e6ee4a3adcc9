// Simulated streaming speed: the whole stack (receiver, USB bus, driver,
// kernel streaming) capturing a multiplex at DMB-T/H's top rate, in virtual
// seconds per second of wall time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_session.h"
#include "tools/dmbt/channel_tune.h"
#include "tools/dmbt/stream_capture.h"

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

void BM_StreamingVirtualSecondsPerWallSecond(benchmark::State& state) {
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
BENCHMARK(BM_StreamingVirtualSecondsPerWallSecond)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
