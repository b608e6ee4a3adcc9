// What `dmbt plug` found, gathered from the bus, the plug-and-play manager and
// the receiver's own view of what was done to it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/dmbt/session/session.h"

namespace dmbt {

struct PlugReport {
    int variant = 0;
    std::string speed;
    uint16_t plugged_vendor = 0, plugged_product = 0;
    uint32_t image1_chunks_sent = 0, image2_chunks_sent = 0;
    uint32_t chunks_accepted = 0, chunks_refused = 0;
    bool firmware_started = false;
    bool reenumerated = false;
    uint16_t vendor = 0, product = 0;  // identity presented at the end
    std::string persona;
    bool warm_started = false;
    std::string start_status;
    bool demodulator_running = false;
    uint32_t tuner_writes = 0;
    double tuner_frequency_mhz = 0;
    uint32_t status_reports_seen = 0;  // by the driver's polling, over one second
    std::string interface_name;
    bool interface_enabled = false;
    uint32_t usb_transfers = 0;
    double virtual_seconds = 0;
    struct PnpStep {
        double seconds;
        uint32_t device;  // 0 for the driver itself
        std::string event;
    };
    std::vector<PnpStep> pnp_history;
    std::vector<std::string> problems;  // verifier findings

    bool ok() const { return warm_started && problems.empty(); }
};

// Gathers everything but the verifier findings; `plugged` is the identity of
// the unit as it was first plugged.
PlugReport GatherPlugReport(Session& session, uint16_t plugged_vendor, uint16_t plugged_product,
                            uint32_t status_reports_seen);

std::string RenderText(const PlugReport& report);
nlohmann::json RenderJson(const PlugReport& report);

}  // namespace dmbt
