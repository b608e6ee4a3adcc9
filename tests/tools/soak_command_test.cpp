// dmbt soak: a short seeded walk ends clean with the verifier's verdict; the
// same seed walks the same steps; a failing step is named with the seed and
// the command line that replays it, and the replay fails at the same step.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

TEST(SoakCommandTest, ShortWalksEndCleanAndTheSameSeedWalksTheSameSteps) {
    const struct {
        const char* seed;
        const char* variant;
    } cases[] = {{"1", "1"}, {"7", "1"}, {"3", "3"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("seed ") + c.seed + ", variant " + c.variant);
        DmbtRun run = RunDmbt(
            {"soak", "--cycles", "150", "--seed", c.seed, "--variant", c.variant, "--json"});
        ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
        nlohmann::json result = run.Json();
        EXPECT_EQ(result["ok"], true);
        EXPECT_EQ(result["cycles"], 150);
        EXPECT_EQ(result["faults"], 0);
        // An empty verifier field is the clean verdict; anything in it is printed on failure.
        EXPECT_TRUE(result["verifier"].empty()) << result["verifier"];
        // More than one plug together with at least one removal shows the walk unplugged and
        // plugged the receiver again.
        EXPECT_GT(result["plugs"].get<int>(), 1);
        EXPECT_GT(result["removals"].get<int>(), 0);
        EXPECT_GT(result["locks"].get<int>(), 0);
        EXPECT_GT(result["streams"].get<int>(), 0);
        EXPECT_GT(result["stream_bytes"].get<int64_t>(), 0);

        DmbtRun again = RunDmbt(
            {"soak", "--cycles", "150", "--seed", c.seed, "--variant", c.variant, "--json"});
        // A second run with the same arguments must print the same output byte for byte, so
        // nothing but the seed may steer the walk or its report.
        EXPECT_EQ(again.out, run.out) << "the walk depends on its seed alone";
    }
}

TEST(SoakCommandTest, AFailingStepIsNamedWithItsSeedAndReplaysExactly) {
    // On an air of one multiplex the other channels the walk expects to lock do not.
    const std::string plan =
        dmbt_test::WriteTempFile("soak_plan.json", dmbt_test::kOneMultiplexPlan);
    DmbtRun run = RunDmbt({"soak", "--cycles", "500", "--seed", "5", "--plan", plan});
    ASSERT_EQ(run.status, dmbt::kExitFailure) << run.out << run.err;
    // The "replay" label is padded to 23 columns (6 letters and 17 spaces), so the command starts
    // at at + 23 and runs to the end of that line.
    size_t at = run.out.find("replay                 dmbt soak --cycles ");
    ASSERT_NE(at, std::string::npos) << run.out;
    std::string replay = run.out.substr(at + 23, run.out.find('\n', at) - at - 23);
    EXPECT_NE(run.out.find("no lock"), std::string::npos) << run.out;
    EXPECT_NE(replay.find(" --seed 5"), std::string::npos) << replay;
    // The same command must also appear on stderr after "replay with: ".
    EXPECT_NE(run.err.find("replay with: " + replay), std::string::npos) << run.err;

    // The cycle count is taken from the replay command rather than assumed to be the 500 given.
    std::string cycles = replay.substr(std::string("dmbt soak --cycles ").size());
    cycles = cycles.substr(0, cycles.find(' '));
    DmbtRun replayed = RunDmbt({"soak", "--cycles", cycles, "--seed", "5", "--plan", plan});
    EXPECT_EQ(replayed.status, dmbt::kExitFailure);
    // Returns the first line holding "  failed ", or "" if there is none. Comparing the two runs'
    // lines shows that both stop at the same step.
    auto failed_line = [](const std::string& out) {
        size_t line = out.find("  failed ");
        return line == std::string::npos ? std::string()
                                         : out.substr(line, out.find('\n', line) - line);
    };
    EXPECT_FALSE(failed_line(run.out).empty()) << run.out;
    EXPECT_EQ(failed_line(replayed.out), failed_line(run.out))
        << "the replay fails at the same step";
}

// The refusal comes before anything runs: usage status, nothing on stdout, and the reason on
// stderr.
TEST(SoakCommandTest, SeveralReceiversAreRefusedBeforeAnythingRuns) {
    DmbtRun run = RunDmbt({"soak", "--receivers", "2"});
    EXPECT_EQ(run.status, dmbt::kExitUsage);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(
        run.err.find("--receivers: the simulated machine drives one receiver; 2 is not supported"),
        std::string::npos)
        << run.err;
}

}  // namespace
