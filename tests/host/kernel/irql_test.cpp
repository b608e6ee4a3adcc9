/*
 * Checks the host's IRQL model. The current level starts at PASSIVE_LEVEL and follows KeRaiseIrql
 * and KeLowerIrql, while a move in the wrong direction is reported and leaves the level unchanged.
 * IrqlScope restores the level when it ends. A level left raised shows up in the verifier's final
 * checks, and each new Host starts again at PASSIVE_LEVEL.
 */
#include "host/kernel/irql.h"

#include "platform/kernel.h"
#include "tests/host/kernel_test.h"

namespace {

using IrqlTest = KernelTest;

TEST_F(IrqlTest, StartsAtPassiveAndFollowsRaiseAndLower) {
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    // Raising from APC_LEVEL to DISPATCH_LEVEL returns the level it left, APC_LEVEL, which is then
    // lowered back to in two steps.
    EXPECT_EQ(KeRaiseIrqlToDpcLevel(), APC_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeLowerIrql(APC_LEVEL);
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(IrqlTest, RaisingDownOrLoweringUpIsAViolation) {
    CollectViolations();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KIRQL ignored;
    KeRaiseIrql(PASSIVE_LEVEL, &ignored);
    ExpectOneViolation("IRQL: KeRaiseIrql to 0, below the current IRQL 2");
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    // This brings the level back to PASSIVE_LEVEL, so the next lowering to APC_LEVEL (1) goes up
    // and is the violation.
    KeLowerIrql(old);
    KeLowerIrql(APC_LEVEL);
    ExpectOneViolation("IRQL: KeLowerIrql to 1, above the current IRQL 0");
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(IrqlTest, ScopeRestoresTheLevelAndReportsACallbackThatChangedIt) {
    {
        host::IrqlScope dispatch;
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    }
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);

    CollectViolations();
    {
        host::IrqlScope dispatch(DISPATCH_LEVEL);
        KeLowerIrql(PASSIVE_LEVEL);  // a callback that drops the level it was given
    }
    ExpectOneViolation("called at IRQL 2 returned at IRQL 0");
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(IrqlTest, ARaisedIrqlAtTheEndIsReported) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    // FinalChecks reports the raised level; the level is lowered only afterwards, once the report
    // has been taken.
    std::vector<std::string> problems = host().verifier().FinalChecks();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "irql: the main thread ends at IRQL 2, not PASSIVE_LEVEL");
    KeLowerIrql(old);
}

TEST(IrqlAcrossHosts, ANewHostStartsAtPassive) {
    {
        host::Host first;
        KIRQL old;
        // The first host is destroyed with its level still raised, and the second host must not
        // inherit that level.
        KeRaiseIrql(DISPATCH_LEVEL, &old);
    }
    host::Host second;
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

}  // namespace
