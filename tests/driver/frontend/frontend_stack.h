// A machine with the driver loaded and one simulated receiver plugged in and
// started, for tests that watch the front end's effect on the wire (the bus
// trace of the command and response endpoints) and on the chips (the
// receiver's register views).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

#include "driver/device/device_context.h"
#include "driver/frontend/front_end.h"
#include "host/kernel/scheduler.h"
#include "host/ks/pnp_harness.h"
#include "host/usb/usb_bus.h"
#include "receiver/unit/receiver.h"
#include "tests/support/driver_stack_test.h"

namespace frontend_test {

constexpr uint8_t kCommandEndpoint = 0x01;
constexpr uint8_t kResponseEndpoint = 0x81;

// One transfer on the command or the response endpoint.
struct Exchange {
    bool out = false;
    uint32_t requested = 0;
    std::vector<uint8_t> data;  // what was sent, or what arrived
    uint64_t time_ns = 0;
    NTSTATUS status = STATUS_SUCCESS;
};

using Bytes = std::vector<uint8_t>;

class FrontEndStackTest : public DriverStackTest {
  protected:
    // Variant 3 runs its firmware from ROM and starts warm at once; variants 1
    // and 2 boot cold, take the download and come back warm.
    // `prepare` arms the unit's faults before it is plugged in.
    void Plug(int variant = 3, uint64_t serial = 1,
              const std::function<void(receiver::Receiver&)>& prepare = nullptr) {
        receiver::Receiver& unit = NewUnit(variant, serial);
        if (prepare) prepare(unit);
        Attach();
    }

    // Exchanges on the bridge's command and response endpoints since the last
    // ClearTrace, in the order they completed.
    std::vector<Exchange> Exchanges() {
        std::vector<Exchange> out;
        for (const host::usb::TraceEntry& entry : host().usb().Trace()) {
            if (!entry.is_data()) continue;
            if (entry.endpoint != kCommandEndpoint && entry.endpoint != kResponseEndpoint) continue;
            out.push_back({entry.direction == host::usb::Direction::Out, entry.requested,
                           entry.data, entry.time_ns, entry.status});
        }
        return out;
    }

    // The command packets sent since the last ClearTrace.
    std::vector<Bytes> Commands() {
        std::vector<Bytes> out;
        for (const Exchange& exchange : Exchanges())
            if (exchange.out) out.push_back(exchange.data);
        return out;
    }

    void ClearTrace() { host().usb().ClearTrace(); }
    size_t TraceSize() { return host().usb().Trace().size(); }

    // Demodulator accesses from a mark taken with DemodMark().
    size_t DemodMark() const { return unit().Demodulator().trace.size(); }
    std::vector<receiver::RegisterAccess> DemodAccessesSince(size_t mark) const {
        std::vector<receiver::RegisterAccess> trace = unit().Demodulator().trace;
        return std::vector<receiver::RegisterAccess>(trace.begin() + mark, trace.end());
    }
    size_t TunerMark() const { return unit().Tuner().trace.size(); }
    std::vector<receiver::TunerWrite> TunerWritesSince(size_t mark) const {
        std::vector<receiver::TunerWrite> trace = unit().Tuner().trace;
        return std::vector<receiver::TunerWrite>(trace.begin() + mark, trace.end());
    }
};

// Register accesses written compactly for comparisons: {write, register, value}.
struct Access {
    bool write;
    uint8_t reg;
    uint8_t value;
    bool operator==(const Access& other) const {
        return write == other.write && reg == other.reg && value == other.value;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Access& a) {
    char text[32];
    std::snprintf(text, sizeof text, "%s 0x%02X = 0x%02X", a.write ? "W" : "R", a.reg, a.value);
    return os << text;
}

inline std::vector<Access> Compact(const std::vector<receiver::RegisterAccess>& trace) {
    std::vector<Access> out;
    for (const receiver::RegisterAccess& access : trace)
        out.push_back({access.write, access.reg, access.value});
    return out;
}

inline Access W(uint8_t reg, uint8_t value) {
    return {true, reg, value};
}
inline Access R(uint8_t reg, uint8_t value) {
    return {false, reg, value};
}

}  // namespace frontend_test
