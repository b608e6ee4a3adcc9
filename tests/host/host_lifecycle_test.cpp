/*
 * Checks the simulated machine's lifetime and its verifier's defaults. A host::Host is the current
 * machine while it lives. A second live one, or a platform call with none alive, aborts the
 * process. With no handler set, a verifier report goes to standard error and is also kept for
 * TakeViolations.
 */
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/kernel.h"
#include "tests/host/kernel_test.h"

namespace {

TEST(HostLifecycle, IsCurrentWhileAlive) {
    EXPECT_FALSE(host::Host::Exists());
    {
        host::Host machine;
        EXPECT_TRUE(host::Host::Exists());
        EXPECT_EQ(&host::Host::Current(), &machine);
    }
    EXPECT_FALSE(host::Host::Exists());
}

TEST(HostLifecycleDeathTest, ASecondLiveHostIsFatal) {
    EXPECT_DEATH(
        {
            host::Host first;
            host::Host second;
        },
        "only one simulated machine may exist at a time");
}

TEST(HostLifecycleDeathTest, APlatformCallWithoutAHostIsFatal) {
    EXPECT_DEATH(ExAllocatePoolWithTag(NonPagedPool, 8, 0), "no Host alive");
}

TEST(VerifierDefaults, WithoutAHandlerViolationsGoToStandardErrorAndAreKept) {
    host::Host machine;
    ::testing::internal::CaptureStderr();
    machine.verifier().Report("pool", "something went wrong");
    // Standard error gets the "verifier: " prefix, while the kept entry is only "source: message".
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "verifier: pool: something went wrong\n");
    EXPECT_EQ(machine.verifier().TakeViolations(),
              std::vector<std::string>{"pool: something went wrong"});
    EXPECT_TRUE(machine.verifier().FinalChecks().empty());
}

}  // namespace
