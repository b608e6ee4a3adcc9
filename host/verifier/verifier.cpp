/*
 * Keeps every violation in one list under a single mutex and passes each new one to the installed
 * handler, or prints it to stderr when there is none. The end-of-run checks join the stored
 * violations with the lines from each registered outstanding source. Report and FinalChecks copy
 * the handler or the sources while holding the lock and call them after releasing it, so a handler
 * or source may call back into the verifier without blocking on its own lock.
 */
#include "host/verifier/verifier.h"

#include <cstdio>

namespace host {

void Verifier::SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
}

void Verifier::Report(const std::string& category, const std::string& detail) {
    std::string violation = category + ": " + detail;
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        violations_.push_back(violation);
        handler = handler_;
    }
    // The handler runs unlocked: a test's handler may look at Violations().
    if (handler) {
        handler(violation);
    } else {
        std::fprintf(stderr, "verifier: %s\n", violation.c_str());
    }
}

std::vector<std::string> Verifier::Violations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return violations_;
}

std::vector<std::string> Verifier::TakeViolations() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    // Swapping empties violations_ in one locked step, so a violation reported at the same moment
    // lands either in the returned list or in the next one, and is never lost.
    taken.swap(violations_);
    return taken;
}

void Verifier::AddOutstandingSource(std::string name, OutstandingSource source) {
    std::lock_guard<std::mutex> lock(mutex_);
    sources_.emplace_back(std::move(name), std::move(source));
}

std::vector<std::string> Verifier::FinalChecks() const {
    std::vector<std::string> problems;
    std::vector<std::pair<std::string, OutstandingSource>> sources;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        problems = violations_;
        sources = sources_;
    }
    for (const auto& source : sources) {
        for (std::string& line : source.second()) problems.push_back(std::move(line));
    }
    return problems;
}

}  // namespace host
