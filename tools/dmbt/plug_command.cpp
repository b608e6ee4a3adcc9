#include "tools/dmbt/plug_command.h"

#include <cstdio>
#include <iostream>

#include "host/kernel/scheduler.h"
#include "tools/dmbt/plug_report.h"

namespace dmbt {

namespace {

constexpr uint8_t kStatusEndpoint = 0x8A;

size_t StatusReads(Session& session) {
    size_t reads = 0;
    for (const host::usb::TraceEntry& entry :
         session.machine().usb().DataTransfers(kStatusEndpoint)) {
        if (NT_SUCCESS(entry.status) && entry.actual > 0) ++reads;
    }
    return reads;
}

}  // namespace

int RunPlug(const PlugOptions& options) {
    Session session(options.session);
    if (!options.json) {
        std::fprintf(stderr, "Plugging a variant %d receiver at %s speed...\n",
                     options.session.variant, options.session.full_speed ? "full" : "high");
    }
    session.Plug();
    receiver::UsbIdentity first = session.unit().Identity();
    session.Settle();

    // Let the status polling run for a second to show it works.
    size_t before = StatusReads(session);
    session.Run(host::Seconds(1));
    uint32_t reports = static_cast<uint32_t>(StatusReads(session) - before);

    PlugReport report = GatherPlugReport(session, first.vendor_id, first.product_id, reports);
    report.problems = session.Shutdown();
    if (options.json) {
        std::cout << RenderJson(report).dump(2) << "\n";
    } else {
        std::cout << RenderText(report);
    }
    return report.ok() ? 0 : 1;
}

}  // namespace dmbt
