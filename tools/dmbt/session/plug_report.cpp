/*
 * Gathers what the simulated machine and receiver recorded during a plug run and renders it as
 * text or JSON. GatherPlugReport reads the command-endpoint bus trace and the receiver's chunk
 * counts, identity, persona, demodulator and tuner views. It also reads the plug-and-play history,
 * the start status of the session's device and the machine's device interfaces, and it leaves
 * problems empty. RenderText and RenderJson show the same fields, and ok() requires a warm start
 * with no verifier findings.
 */
#include "tools/dmbt/session/plug_report.h"

#include <cstdio>

#include "host/io/device_interfaces.h"
#include "host/kernel/scheduler.h"
#include "host/usb/usb_trace.h"
#include "receiver/usb/endpoints.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/report/status_text.h"

namespace dmbt {

namespace {

// Four uppercase hex digits, zero-padded: 0x1A2 becomes "01A2".
std::string Hex16(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

const char* PersonaName(receiver::Persona persona) {
    switch (persona) {
        case receiver::Persona::Unplugged:
            return "unplugged";
        case receiver::Persona::BootLoader:
            return "boot loader (cold)";
        case receiver::Persona::Booting:
            return "booting the firmware";
        case receiver::Persona::Firmware:
            return "firmware (warm)";
    }
    // Reached only for a value outside the four cases the switch names.
    return "unknown";
}

nlohmann::json PnpJson(const PlugReport& report) {
    nlohmann::json steps = nlohmann::json::array();
    for (const PlugReport::PnpStep& step : report.pnp_history) {
        steps.push_back(
            {{"seconds", step.seconds}, {"device", step.device}, {"event", step.event}});
    }
    return steps;
}

}  // namespace

PlugReport GatherPlugReport(Session& session, uint16_t plugged_vendor, uint16_t plugged_product,
                            uint32_t status_reports_seen) {
    host::Host& machine = session.machine();
    receiver::Receiver& unit = session.unit();
    PlugReport report;
    report.variant = session.options().variant;
    report.speed = session.options().full_speed ? "full" : "high";
    report.plugged_vendor = plugged_vendor;
    report.plugged_product = plugged_product;

    // Only the first byte of each command-endpoint transfer is read. 0x01 and 0x81 count as image
    // 1 chunks, 0x02 and 0x82 as image 2, and 0x8A marks the firmware as started. Empty transfers
    // and other bytes are skipped.
    for (const host::usb::TraceEntry& entry :
         machine.usb().DataTransfers(receiver::kCommandEndpoint)) {
        if (entry.data.empty()) continue;
        switch (entry.data[0]) {
            case 0x01:
            case 0x81:
                ++report.image1_chunks_sent;
                break;
            case 0x02:
            case 0x82:
                ++report.image2_chunks_sent;
                break;
            case 0x8A:
                report.firmware_started = true;
                break;
            default:
                break;
        }
    }
    for (int image : {1, 2}) {
        receiver::ChunkStats stats = unit.Chunks(image);
        // Accepted is what the receiver got minus what it refused, summed over both images. For
        // example, 40 received with 2 refused on image 1, plus 10 with none refused on image 2,
        // gives 48 accepted and 2 refused.
        report.chunks_accepted += stats.received - stats.refused;
        report.chunks_refused += stats.refused;
    }

    receiver::UsbIdentity identity = unit.Identity();
    report.vendor = identity.vendor_id;
    report.product = identity.product_id;
    report.persona = PersonaName(unit.CurrentPersona());

    int adds = 0;
    for (const host::ks::PnpEvent& event : machine.pnp().History()) {
        // Event times are divided by 1e9 to give seconds, as the scheduler clock is below.
        report.pnp_history.push_back({event.time / 1e9, event.device, event.text});
        // rfind at position 0 is a starts-with test; more than one event beginning with "Add"
        // marks the unit as re-enumerated.
        if (event.text.rfind("Add", 0) == 0) ++adds;
    }
    report.reenumerated = adds > 1;

    host::ks::DeviceHandle device = session.device();
    // With no device on the port, start_status stays empty and warm_started stays false, which
    // RenderText shows as a plain "no".
    if (device != host::ks::kNoDevice) {
        NTSTATUS start = machine.pnp().LastStartStatus(device);
        report.start_status = StatusText(start);
        report.warm_started = session.WarmStarted();
    }

    receiver::DemodulatorView demodulator = unit.Demodulator();
    report.demodulator_running = demodulator.microcode_running;
    receiver::TunerView tuner = unit.Tuner();
    report.tuner_writes = static_cast<uint32_t>(tuner.trace.size());
    report.tuner_frequency_mhz = tuner.frequency_khz / 1000.0;
    report.status_reports_seen = status_reports_seen;

    // Stops at the first enabled interface. If none is enabled, the last one listed is kept with
    // enabled false, and an empty list leaves the name empty.
    for (const host::DeviceInterface& interface : machine.interfaces().List()) {
        report.interface_name = interface.name;
        report.interface_enabled = interface.enabled;
        if (interface.enabled) break;
    }
    // Counts every traced USB request, not only the command-endpoint transfers counted above.
    report.usb_transfers = static_cast<uint32_t>(machine.usb().Trace().size());
    report.virtual_seconds = machine.scheduler().Now() / 1e9;
    return report;
}

std::string RenderText(const PlugReport& report) {
    std::string out;
    auto line = [&out](const std::string& label, const std::string& value) {
        out += FieldLine(label, value);
    };
    out += "Plug and play:\n";
    for (const PlugReport::PnpStep& step : report.pnp_history) {
        char text[256];
        // Steps from device 0 carry no device prefix; the fixed buffer cuts off an event text too
        // long to fit.
        std::snprintf(text, sizeof text, "  %10.6f s  %s%s\n", step.seconds,
                      step.device ? ("device " + std::to_string(step.device) + ": ").c_str() : "",
                      step.event.c_str());
        out += text;
    }
    out += "\nSummary:\n";
    line("receiver", "variant " + std::to_string(report.variant) + ", " + report.speed +
                         " speed, plugged as " + Hex16(report.plugged_vendor) + ":" +
                         Hex16(report.plugged_product));
    // Chunk counts are shown only if at least one chunk of either image was sent.
    if (report.image1_chunks_sent || report.image2_chunks_sent) {
        line("firmware", "image 1: " + std::to_string(report.image1_chunks_sent) +
                             " chunks, image 2: " + std::to_string(report.image2_chunks_sent) +
                             " chunks (" + std::to_string(report.chunks_accepted) + " accepted, " +
                             std::to_string(report.chunks_refused) + " refused)" +
                             (report.firmware_started ? ", started" : ""));
    } else {
        line("firmware", "none sent (the unit runs its own)");
    }
    line("identity", Hex16(report.vendor) + ":" + Hex16(report.product) + ", " + report.persona +
                         (report.reenumerated ? ", after re-enumeration" : ""));
    // A warm start always shows its status in brackets; a cold one shows it only when a device
    // existed to report one.
    line("warm start", report.warm_started ? "yes (" + report.start_status + ")"
                                           : "no" + (report.start_status.empty()
                                                         ? std::string()
                                                         : " (" + report.start_status + ")"));
    line("demodulator",
         report.demodulator_running ? "microcode loaded and running" : "not running");
    char tuner[96];
    std::snprintf(tuner, sizeof tuner, "%u register writes, synthesizer at %.3f MHz",
                  report.tuner_writes, report.tuner_frequency_mhz);
    // Zero register writes reads as an uninitialised tuner, and zero status reports reads as
    // polling off.
    line("tuner", report.tuner_writes ? tuner : "not initialised");
    line("status polling", report.status_reports_seen
                               ? std::to_string(report.status_reports_seen) + " reports read in 1 s"
                               : "off");
    line("device interface",
         report.interface_name.empty()
             ? "none"
             : report.interface_name + (report.interface_enabled ? " (enabled)" : " (disabled)"));
    char usb[96];
    std::snprintf(usb, sizeof usb, "%u USB requests in %.3f s of virtual time",
                  report.usb_transfers, report.virtual_seconds);
    line("bus", usb);
    // The verifier findings come last, in whatever form VerifierText gives them.
    return out + VerifierText(report.problems);
}

nlohmann::json RenderJson(const PlugReport& report) {
    // IDs are written as Hex16 strings, as in the text form, and ok is computed from ok() at
    // render time.
    return {
        {"variant", report.variant},
        {"speed", report.speed},
        {"plugged",
         {{"vendor", Hex16(report.plugged_vendor)}, {"product", Hex16(report.plugged_product)}}},
        {"firmware",
         {{"image1_chunks", report.image1_chunks_sent},
          {"image2_chunks", report.image2_chunks_sent},
          {"accepted", report.chunks_accepted},
          {"refused", report.chunks_refused},
          {"started", report.firmware_started}}},
        {"identity",
         {{"vendor", Hex16(report.vendor)},
          {"product", Hex16(report.product)},
          {"persona", report.persona},
          {"reenumerated", report.reenumerated}}},
        {"warm_started", report.warm_started},
        {"start_status", report.start_status},
        {"demodulator", {{"microcode_running", report.demodulator_running}}},
        {"tuner",
         {{"register_writes", report.tuner_writes}, {"frequency_mhz", report.tuner_frequency_mhz}}},
        {"status_reports_per_second", report.status_reports_seen},
        {"device_interface",
         {{"name", report.interface_name}, {"enabled", report.interface_enabled}}},
        {"usb_requests", report.usb_transfers},
        {"virtual_seconds", report.virtual_seconds},
        {"pnp", PnpJson(report)},
        {"verifier", report.problems},
        {"ok", report.ok()},
    };
}

}  // namespace dmbt
