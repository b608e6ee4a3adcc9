// A plugged receiver for acquisition tests, and a reading of the demodulator's
// register trace in the hardware's terms: resets, carrier words, signal-detect
// polls and error-rate checks with the waits that preceded their counter reads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/frontend/bridge_commands.h"
#include "driver/frontend/front_end.h"
#include "driver/frontend/signal_acquisition.h"
#include "receiver/air/broadcast_plan.h"
#include "tests/driver/frontend/frontend_stack.h"

namespace frontend_test {

inline std::string Hex2(uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

inline std::string Carrier(uint32_t word) {
    char text[24];
    std::snprintf(text, sizeof text, "carrier %08X", word);
    return text;
}

inline std::string Polls(size_t count) {
    return "poll x" + std::to_string(count);
}

// An error-rate check whose first counter reading came `wait_ms` after the
// counters were cleared, and the second 50 ms later.
inline std::string Check(uint64_t wait_ms) {
    return "check " + std::to_string(wait_ms) + "+50";
}

// Writes as "RR=VV", except for the patterns the acquisition is made of:
//   "reset"           0x02 written with bit 0 clear, then set
//   "carrier XXXXXXXX" 0x08..0x0B written in a row (least significant first)
//   "poll xN"          N reads of the status register 0x13 in a row
//   "check W+D"        0x30 bit 3 pulsed; the packet counter's top byte (0x2B)
//                      read W ms later and again D ms after that
//   "loops off/on"     0x30 bit 7 cleared or set
// Other reads, and the counter-run bit (0x30 bit 4) around counter reads, are
// left out.
inline std::vector<std::string> Decode(const std::vector<receiver::RegisterAccess>& trace,
                                       uint8_t r30) {
    std::vector<std::string> out;
    auto ms = [](uint64_t ns) { return ns / 1000000; };
    for (size_t i = 0; i < trace.size(); ++i) {
        const receiver::RegisterAccess& a = trace[i];
        if (!a.write) {
            if (a.reg == 0x30) r30 = a.value;
            if (a.reg != 0x13) continue;
            size_t n = 0;
            while (i + n < trace.size() && !trace[i + n].write && trace[i + n].reg == 0x13) ++n;
            out.push_back(Polls(n));
            i += n - 1;
            continue;
        }
        if (a.reg == 0x02 && (a.value & 1) == 0 && i + 1 < trace.size() && trace[i + 1].write &&
            trace[i + 1].reg == 0x02 && (trace[i + 1].value & 1) == 1) {
            out.push_back("reset");
            ++i;
            continue;
        }
        if (a.reg == 0x08 && i + 3 < trace.size()) {
            bool word = true;
            uint32_t value = 0;
            for (uint8_t k = 0; k < 4; ++k) {
                const receiver::RegisterAccess& b = trace[i + k];
                word = word && b.write && b.reg == 0x08 + k;
                value |= static_cast<uint32_t>(b.value) << (8 * k);
            }
            if (word) {
                out.push_back(Carrier(value));
                i += 3;
                continue;
            }
        }
        if (a.reg == 0x30) {
            uint8_t changed = r30 ^ a.value;
            r30 = a.value;
            if ((changed & 0x80) != 0) out.push_back(a.value & 0x80 ? "loops on" : "loops off");
            if ((changed & 0x08) != 0 && (a.value & 0x08) == 0) {
                std::vector<uint64_t> reads;
                for (size_t k = i + 1; k < trace.size() && reads.size() < 2; ++k)
                    if (!trace[k].write && trace[k].reg == 0x2B) reads.push_back(trace[k].time_ns);
                if (reads.size() < 2) {
                    out.push_back("check incomplete");
                } else {
                    out.push_back("check " + std::to_string(ms(reads[0] - a.time_ns)) + "+" +
                                  std::to_string(ms(reads[1] - reads[0])));
                }
            }
            if ((changed & ~0x98) != 0) out.push_back("30=" + Hex2(a.value));
            continue;
        }
        out.push_back(Hex2(a.reg) + "=" + Hex2(a.value));
    }
    return out;
}

inline std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const std::vector<std::string>& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A warm receiver (firmware in ROM) plugged and started with the driver
// loaded, on the air of a broadcast plan.
class AcquisitionTest : public DriverStackTest {
  protected:
    // A warm receiver (firmware in ROM) on the air of `plan`; null: the
    // receiver's built-in plan.
    void Plug(std::shared_ptr<const receiver::BroadcastPlan> plan = nullptr) {
        receiver::ReceiverOptions options;
        options.variant = 3;
        options.plan = std::move(plan);
        DriverStackTest::Plug(std::move(options));
        ASSERT_EQ(host().pnp().LastStartStatus(device()), STATUS_SUCCESS);
    }

    // Without bus latency only the driver's own waits take virtual time.
    void ZeroLatency() {
        host().usb().SetWireLatency(host::usb::BusSpeed::High, 0);
        host().usb().SetWireLatency(host::usb::BusSpeed::Full, 0);
        host().usb().SetControlLatency(0);
    }

    void Mark() {
        mark_ = unit().Demodulator().trace.size();
        r30_ = Reg(0x30);
        host().usb().ClearTrace();
        start_ = host().scheduler().Now();
    }

    std::vector<receiver::RegisterAccess> TraceSinceMark() const {
        std::vector<receiver::RegisterAccess> trace = unit().Demodulator().trace;
        return std::vector<receiver::RegisterAccess>(trace.begin() + mark_, trace.end());
    }
    std::vector<std::string> Events() const { return Decode(TraceSinceMark(), r30_); }
    std::vector<Access> Accesses() const { return Compact(TraceSinceMark()); }
    uint64_t ElapsedMs() { return (host().scheduler().Now() - start_) / 1000000; }
    host::VirtualTime start() const { return start_; }
    uint8_t Reg(uint8_t reg) { return unit().Demodulator().registers[reg]; }

    // Transfers on the command and response endpoints since the mark.
    std::vector<host::usb::TraceEntry> BridgeExchanges() {
        std::vector<host::usb::TraceEntry> out;
        for (const host::usb::TraceEntry& entry : host().usb().Trace())
            if (entry.is_data() &&
                (entry.endpoint == kCommandEndpoint || entry.endpoint == kResponseEndpoint))
                out.push_back(entry);
        return out;
    }

    // Puts a carrier word in 0x08..0x0B, which the demodulator reports back
    // while it hears no signal.
    void PresetCarrier(uint32_t word) {
        for (uint8_t k = 0; k < 4; ++k)
            ASSERT_EQ(DemodWriteRegister(0x08 + k, static_cast<uint8_t>(word >> (8 * k))), FeOk);
    }

    // Runs fn at a virtual time, while the driver waits inside a call.
    void At(host::VirtualTime when, std::function<void()> fn) {
        host().scheduler().At(when, std::move(fn), "test: acquisition fault");
    }

  private:
    size_t mark_ = 0;
    uint8_t r30_ = 0;
    host::VirtualTime start_ = 0;
};

// A plan with the given multiplexes and nothing else on the air.
inline std::shared_ptr<const receiver::BroadcastPlan> Air(
    std::vector<receiver::Multiplex> multiplexes, uint32_t counter_start = 0) {
    auto plan = std::make_shared<receiver::BroadcastPlan>();
    plan->counter_start = counter_start;
    plan->multiplexes = std::move(multiplexes);
    return plan;
}

inline receiver::Multiplex Mux(uint32_t khz, uint8_t mode_select, uint8_t r18, uint8_t r19,
                               uint32_t carrier) {
    receiver::Multiplex mux;
    mux.frequency_khz = khz;
    mux.mode_select = mode_select;
    mux.r18_bit0 = r18;
    mux.r19_bit0 = r19;
    mux.carrier_word = carrier;
    return mux;
}

}  // namespace frontend_test
