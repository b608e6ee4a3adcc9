// The fixture of the kernel service tests: a fresh host, plus a way to
// provoke a violation on purpose, see it reported, and still end clean.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/verifier/verifier.h"
#include "tests/support/host_test.h"

class KernelTest : public HostTest {
  protected:
    // From here on, violations are collected instead of failing the test.
    void CollectViolations() {
        host().verifier().SetHandler(
            [this](const std::string& violation) { collected_.push_back(violation); });
    }

    // The violations collected so far; the verifier forgets them.
    std::vector<std::string> TakeViolations() {
        host().verifier().TakeViolations();
        return std::exchange(collected_, {});
    }

    // Exactly one violation since the last take, and it mentions `text`.
    void ExpectOneViolation(const std::string& text) {
        std::vector<std::string> violations = TakeViolations();
        ASSERT_EQ(violations.size(), 1u) << Joined(violations);
        EXPECT_NE(violations[0].find(text), std::string::npos)
            << "\"" << violations[0] << "\" does not mention \"" << text << "\"";
    }

    void ExpectNoViolation() {
        std::vector<std::string> violations = TakeViolations();
        EXPECT_TRUE(violations.empty()) << Joined(violations);
    }

    static std::string Joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

  private:
    std::vector<std::string> collected_;
};
