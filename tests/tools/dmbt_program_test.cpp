// The built program, run as a shell runs it: the exit status and the streams
// a script sees when its arguments or input files are bad.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/dmbt/report/exit_status.h"

namespace {

struct Finished {
    int status = -1;
    std::string out;
};

// stderr is dropped: the tests look at what a script reads.
Finished RunProgram(const std::string& arguments) {
    const std::string command = std::string("'") + DMBT_PROGRAM + "' " + arguments + " 2>/dev/null";
    Finished finished;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return finished;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) finished.out.append(buffer, got);
    int status = pclose(pipe);
    if (WIFEXITED(status)) finished.status = WEXITSTATUS(status);
    return finished;
}

TEST(DmbtProgramTest, BadArgumentsExitTwoWithNothingOnStdout) {
    for (const char* arguments : {"", "plug --variant 9", "plug --plan /dev/zero"}) {
        SCOPED_TRACE(arguments);
        Finished finished = RunProgram(arguments);
        EXPECT_EQ(finished.status, dmbt::kExitUsage);
        EXPECT_EQ(finished.out, "");
    }
}

TEST(DmbtProgramTest, UnderJsonAnErrorIsOneObjectOnStdout) {
    Finished finished = RunProgram("plug --plan /dev/zero --json");
    EXPECT_EQ(finished.status, dmbt::kExitUsage);
    nlohmann::json error = nlohmann::json::parse(finished.out, nullptr, false);
    ASSERT_TRUE(error.is_object()) << finished.out;
    EXPECT_EQ(error["exit_status"], dmbt::kExitUsage);
    EXPECT_EQ(error["error"], "--plan: /dev/zero: not a regular file");
}

}  // namespace
