// dmbt soak: a short seeded walk over one to three receivers ends clean with
// the verifier's verdict, PID filter changes among its steps; the same seed
// and receiver count walk the same steps; a failing step is named with the
// seed and the command line that replays it, and the replay fails at the same
// step; receiver counts the walk cannot drive are refused.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

TEST(SoakCommandTest, ShortWalksEndCleanAndTheSameSeedWalksTheSameSteps) {
    // At full speed variant 2's stream pipe is an OUT endpoint: its streams
    // are checked to deliver nothing, and the walk goes on.
    const struct {
        const char* seed;
        const char* variant;
        size_t receivers;
        bool full_speed;
    } cases[] = {{"1", "1", 1, false}, {"7", "1", 1, false}, {"3", "3", 1, false},
                 {"7", "1", 2, false}, {"2", "1", 3, false}, {"4", "1", 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("seed ") + c.seed + ", variant " + c.variant + ", " +
                     std::to_string(c.receivers) + " receivers" +
                     (c.full_speed ? ", full speed" : ""));
        std::vector<std::string> args = {"soak",    "--cycles",    "150",
                                         "--seed",  c.seed,        "--variant",
                                         c.variant, "--receivers", std::to_string(c.receivers),
                                         "--json"};
        if (c.full_speed) args.push_back("--full-speed");
        DmbtRun run = RunDmbt(args);
        ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
        nlohmann::json result = run.Json();
        EXPECT_EQ(result["ok"], true);
        EXPECT_EQ(result["cycles"], 150);
        EXPECT_EQ(result["faults"], 0);
        EXPECT_TRUE(result["verifier"].empty()) << result["verifier"];
        EXPECT_GT(result["plugs"].get<int>(), 1);
        EXPECT_GT(result["removals"].get<int>(), 0);
        EXPECT_GT(result["locks"].get<int>(), 0);
        EXPECT_GT(result["streams"].get<int>(), 0);
        EXPECT_GT(result["stream_bytes"].get<int64_t>(), 0);
        EXPECT_GT(result["pid_changes"].get<int>(), 0);
        ASSERT_EQ(result["receivers"].size(), c.receivers);
        for (const nlohmann::json& unit : result["receivers"])
            EXPECT_GT(unit["plugs"].get<int>(), 0) << "every receiver takes part: " << unit;

        DmbtRun again = RunDmbt(args);
        EXPECT_EQ(again.out, run.out) << "the walk depends on its seed and receivers alone";
    }
}

TEST(SoakCommandTest, AFailingStepIsNamedWithItsSeedAndReplaysExactly) {
    // On an air of one multiplex the other channels the walk expects to lock do not.
    const std::string plan =
        dmbt_test::WriteTempFile("soak_plan.json", dmbt_test::kOneMultiplexPlan);
    for (const std::string receivers : {"1", "2"}) {
        SCOPED_TRACE(receivers + " receivers");
        DmbtRun run = RunDmbt(
            {"soak", "--cycles", "500", "--seed", "5", "--plan", plan, "--receivers", receivers});
        ASSERT_EQ(run.status, dmbt::kExitFailure) << run.out << run.err;
        size_t at = run.out.find("replay                 dmbt soak --cycles ");
        ASSERT_NE(at, std::string::npos) << run.out;
        std::string replay = run.out.substr(at + 23, run.out.find('\n', at) - at - 23);
        EXPECT_NE(run.out.find("no lock"), std::string::npos) << run.out;
        EXPECT_NE(replay.find(" --seed 5"), std::string::npos) << replay;
        EXPECT_EQ(replay.find(" --receivers 2") != std::string::npos, receivers == "2") << replay;
        EXPECT_NE(run.err.find("replay with: " + replay), std::string::npos) << run.err;

        EXPECT_NE(replay.find(" --plan " + plan), std::string::npos)
            << "the walk's air is part of the replay: " << replay;

        // The replay line alone, word by word, as a shell passes it.
        std::vector<std::string> words;
        std::istringstream line(replay.substr(std::string("dmbt ").size()));
        for (std::string word; line >> word;) words.push_back(word);
        DmbtRun replayed = RunDmbt(words);
        EXPECT_EQ(replayed.status, dmbt::kExitFailure);
        auto failed_line = [](const std::string& out) {
            size_t line = out.find("  failed ");
            return line == std::string::npos ? std::string()
                                             : out.substr(line, out.find('\n', line) - line);
        };
        EXPECT_FALSE(failed_line(run.out).empty()) << run.out;
        EXPECT_EQ(failed_line(run.out).find("receiver ") != std::string::npos, receivers == "2")
            << "a machine of several names the receiver that failed";
        EXPECT_EQ(failed_line(replayed.out), failed_line(run.out))
            << "the replay fails at the same step";
    }
}

TEST(SoakCommandTest, ReceiverCountsItCannotDriveAreRefusedBeforeAnythingRuns) {
    for (const std::string count : {"0", "5", "-1"}) {
        SCOPED_TRACE(count);
        DmbtRun run = RunDmbt({"soak", "--receivers", count});
        EXPECT_EQ(run.status, dmbt::kExitUsage);
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_NE(run.err.find("--receivers: a walk drives 1 to 4 receivers; " + count +
                               " is not supported"),
                  std::string::npos)
            << run.err;
    }
}

}  // namespace
