// A whole-band scan as the TV stack runs it: every 8 MHz channel of the
// tuner's band committed through the filter, the signal read back, on the
// built-in air. Wall time per scan.
#include <benchmark/benchmark.h>

#include <chrono>

#include "bench/bench_session.h"
#include "tools/dmbt/scan/scan_raster.h"

namespace {

void BM_WholeBandScan(benchmark::State& state) {
    size_t locked = 0;
    size_t channels = 0;
    for (auto _ : state) {
        bench::BenchSession machine(dmbt::SessionOptions{});
        std::vector<uint32_t> raster =
            dmbt::ScanChannels(dmbt::kScanFromKhz, dmbt::kScanToKhz, dmbt::kScanStepKhz);
        auto start = std::chrono::steady_clock::now();
        locked = 0;
        for (uint32_t khz : raster) {
            machine.graph().Tune(khz, machine.session().machine().scheduler());
            if (machine.graph().ReadSignal().locked) ++locked;
        }
        channels = raster.size();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["channels"] = static_cast<double>(channels);
    state.counters["locked"] = static_cast<double>(locked);
}
BENCHMARK(BM_WholeBandScan)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
