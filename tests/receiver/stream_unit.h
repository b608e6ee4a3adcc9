// A unit on the air of two multiplexes at round rates, with its demodulator's
// program loaded, and the steps a driver takes to make it stream: tune, settle
// the demodulator, program the PID filter. Alpha (474 MHz) sends 10,000
// packets a second, a packet every 0.1 ms; Beta (490 MHz) 5,000.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "receiver/content/generated_source.h"
#include "receiver/ts/transport_packet.h"
#include "tests/receiver/bench.h"
#include "tests/receiver/chips/rf_demodulator_fixture.h"
#include "tests/receiver/content/ts_reading.h"
#include "tests/receiver/stream_reader.h"

namespace receiver_test {

constexpr uint32_t kAlphaKhz = 474000;
constexpr uint32_t kBetaKhz = 490000;
constexpr uint64_t kBitsPerPacket = 188 * 8;
constexpr uint64_t kAlphaPacketsPerSecond = 10000;
constexpr uint64_t kBetaPacketsPerSecond = 5000;
constexpr uint64_t kUs = 1000;
constexpr uint8_t kRomStreamEndpoint = 0x82;

inline receiver::Multiplex StreamMultiplex(uint32_t khz, uint64_t packets_per_second,
                                           const std::string& name, std::vector<uint16_t> pids) {
    receiver::Multiplex mux = TestMultiplex();
    mux.frequency_khz = khz;
    mux.error_rate = 0.0;
    mux.bit_rate = static_cast<uint32_t>(packets_per_second * kBitsPerPacket);
    mux.content = {name, std::move(pids)};
    return mux;
}

inline receiver::BroadcastPlan StreamPlan() {
    return {0,
            {StreamMultiplex(kAlphaKhz, kAlphaPacketsPerSecond, "Alpha",
                             {0x0000, 0x0011, 0x0100, 0x0101, 0x0102}),
             StreamMultiplex(kBetaKhz, kBetaPacketsPerSecond, "Beta", {0x0200, 0x0201})}};
}

// Packets `first` .. `first + count - 1` of a multiplex's stream as the air has them.
inline std::vector<uint8_t> AirPackets(const receiver::Multiplex& mux, uint64_t first,
                                       size_t count) {
    std::vector<uint8_t> out(count * receiver::kTsPacketSize);
    receiver::GeneratedSource(mux).Write(first, count, out.data());
    return out;
}

struct UnitSetup {
    int variant = 3;  // warm at once, streams on bulk endpoint 0x82
    host::usb::BusSpeed speed = host::usb::BusSpeed::High;
    receiver::BroadcastPlan plan = StreamPlan();
};

class StreamUnit {
  public:
    explicit StreamUnit(UnitSetup setup = {})
        : plan_(std::make_shared<const receiver::BroadcastPlan>(setup.plan)),
          bench_(Options(setup.variant, plan_), setup.speed) {
        if (setup.variant != 3) bench_.BootFirmware();
        bench_.LoadMicrocode();
    }

    Bench& bench() { return bench_; }
    receiver::Receiver& unit() { return bench_.unit(); }
    FakePort& port() { return bench_.port(); }
    const receiver::Multiplex& mux(size_t index) const { return plan_->multiplexes[index]; }

    // Tuned and settled now: it decodes kDetectSettleNs later.
    void Lock(const receiver::Multiplex& mux) {
        bench_.TuneMhz(mux.frequency_khz / 1000);
        bench_.Settle(mux);
    }
    // What a driver sends for an empty PID list: pass everything.
    void PassAll() { bench_.SetPidFilter({0x1FFF}, true); }

    bool StreamWakeArmed() {
        for (const std::string& name : port().PendingEventNames())
            if (name.find("stream") != std::string::npos) return true;
        return false;
    }

  private:
    static receiver::ReceiverOptions Options(int variant,
                                             std::shared_ptr<const receiver::BroadcastPlan> plan) {
        receiver::ReceiverOptions options;
        options.variant = variant;
        options.plan = std::move(plan);
        return options;
    }

    std::shared_ptr<const receiver::BroadcastPlan> plan_;
    Bench bench_;
};

// The PIDs of a stream of whole packets, every packet checked for its sync byte.
inline std::vector<uint16_t> PidsOf(const std::vector<uint8_t>& stream) {
    std::vector<uint16_t> pids;
    for (size_t at = 0; at + receiver::kTsPacketSize <= stream.size();
         at += receiver::kTsPacketSize) {
        const TsHeader header = ReadHeader(&stream[at]);
        EXPECT_TRUE(header.sync) << "packet " << at / receiver::kTsPacketSize;
        pids.push_back(header.pid);
    }
    return pids;
}

}  // namespace receiver_test
