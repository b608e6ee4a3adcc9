// Every test runs on a fresh simulated machine and ends with the verifier's
// checks: no pool block, IRP or transfer outstanding, no lock held, no timer
// armed, no IRQL violation.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/verifier/verifier.h"

class HostTest : public ::testing::Test {
  protected:
    explicit HostTest(host::HostOptions options = {})
        : host_(std::make_unique<host::Host>(std::move(options))) {
        host_->verifier().SetHandler(
            [](const std::string& violation) { ADD_FAILURE() << "verifier: " << violation; });
    }

    // Subclasses that plug devices unplug them in their own TearDown, before this runs.
    void TearDown() override { ExpectVerifierClean(); }

    void ExpectVerifierClean() {
        std::vector<std::string> problems = host_->verifier().FinalChecks();
        for (const std::string& problem : problems) ADD_FAILURE() << "at the end: " << problem;
    }

    host::Host& host() { return *host_; }

    // A host whose completions, timers and device reports run on a second
    // thread, as another processor's (for the tests of tests/concurrent).
    static host::HostOptions ConcurrentHost() {
        host::HostOptions options;
        options.concurrent = true;
        return options;
    }

  private:
    std::unique_ptr<host::Host> host_;
};
