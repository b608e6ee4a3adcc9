// The status endpoint: signal reports every period and code reports on demand.
#include "receiver/unit/receiver.h"

namespace receiver {

void Receiver::InjectCodeReport(uint8_t byte1, uint32_t code) {
    Lock lock(mutex_);
    if (HasStatusEndpoint() && !stopped_) {
        demodulator_.Sync(Now());
        reports_.CatchUp(Now(), demodulator_.Figures());
        reports_.QueueCode(byte1, code);
        ServeStatus();
    }
    RunDeferred(lock);
}

void Receiver::InjectStatusReport(std::vector<uint8_t> report) {
    Lock lock(mutex_);
    if (HasStatusEndpoint() && !stopped_) {
        demodulator_.Sync(Now());
        reports_.CatchUp(Now(), demodulator_.Figures());
        reports_.QueueRaw(std::move(report));
        ServeStatus();
    }
    RunDeferred(lock);
}

// Hands due reports to waiting reads, and keeps the period timer armed only
// while a read waits: nobody polling means no events for the scheduler.
void Receiver::ServeStatus() {
    if (port_ == nullptr) return;
    const uint64_t now = Now();
    if (HasStatusEndpoint() && !stopped_) {
        demodulator_.Sync(now);
        reports_.CatchUp(now, demodulator_.Figures());
        while (status_.HasRead() && reports_.HasReport()) {
            std::vector<uint8_t> report = reports_.Take();
            reports_sent_.push_back({now, report});
            Deliver(status_.Answer(std::move(report)));
        }
    }
    const bool wanted = HasStatusEndpoint() && !stopped_ && status_.HasRead();
    if (wanted && !report_timer_.armed) {
        Arm(&Receiver::report_timer_, reports_.NextDue() - now, &Receiver::ReportPeriod,
            "receiver: signal report period");
    } else if (!wanted) {
        Disarm(&Receiver::report_timer_);
    }
}

void Receiver::ReportPeriod() {
    ServeStatus();
}

}  // namespace receiver
