// The driver's stream path on its own: 4 KiB USB chunks written into the
// transport-stream ring and 96,256-byte frames filled from it, against a plain
// memcpy of the same bytes. The path copies every byte twice (into the ring,
// out into the frame), so half of memcpy's speed is its natural ceiling.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "driver/stream/ts_ring_buffer.h"

namespace {

constexpr ULONG kChunkBytes = 4096;
constexpr ULONG kFrameBytes = 96256;
constexpr size_t kBytesPerRound = 64 * 1024 * 1024;

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One round of the path: every chunk into the ring, every whole frame out.
void RunPath(TsRingBuffer* ring, const std::vector<UCHAR>& chunk, std::vector<UCHAR>& frame) {
    for (size_t done = 0; done < kBytesPerRound; done += kChunkBytes) {
        RingWrite(ring, chunk.data(), kChunkBytes);
        if (RingReadable(ring) >= kFrameBytes) RingRead(ring, frame.data(), kFrameBytes);
    }
}

// The same bytes moved once: chunk by chunk into a frame-sized window.
void RunMemcpy(const std::vector<UCHAR>& chunk, std::vector<UCHAR>& frame) {
    size_t offset = 0;
    for (size_t done = 0; done < kBytesPerRound; done += kChunkBytes) {
        if (offset + kChunkBytes > frame.size()) offset = 0;
        std::memcpy(frame.data() + offset, chunk.data(), kChunkBytes);
        offset += kChunkBytes;
    }
    benchmark::DoNotOptimize(frame.data());
}

void BM_StreamPathAgainstMemcpy(benchmark::State& state) {
    auto ring = std::make_unique<TsRingBuffer>();
    ring->Size = kTsRingSize;
    RingReset(ring.get());
    std::vector<UCHAR> chunk(kChunkBytes, 0x47);
    std::vector<UCHAR> frame(kFrameBytes);
    double path_seconds = 0;
    double memcpy_seconds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        RunPath(ring.get(), chunk, frame);
        benchmark::DoNotOptimize(frame.data());
        path_seconds += SecondsSince(start);
        start = std::chrono::steady_clock::now();
        RunMemcpy(chunk, frame);
        memcpy_seconds += SecondsSince(start);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytesPerRound * 2);
    // Above 1: the path moves bytes as fast as one memcpy does.
    state.counters["ratio_vs_memcpy"] = memcpy_seconds / path_seconds;
    state.counters["path_MiB_per_s"] =
        static_cast<double>(state.iterations()) * kBytesPerRound / path_seconds / (1 << 20);
}
BENCHMARK(BM_StreamPathAgainstMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
