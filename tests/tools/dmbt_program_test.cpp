// The built program, run as a shell runs it: the exit status and the streams
// a script sees when its arguments or input files are bad, or when a signal
// stops it.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/tools/output_folder.h"
#include "tools/dmbt/graph/tuner_graph.h"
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

// A signal from outside, as a terminal's Ctrl-C or a service manager's stop
// sends it: sent once the capture says it has begun (a day of virtual time,
// so it cannot end first), it stops the capture, whose report is printed.
TEST(DmbtProgramTest, ASignalFromOutsideEndsACaptureWithItsReportAndTheFileKept) {
    const std::string folder = dmbt_test::EmptyFolder("program_signal");
    const std::string path = folder + "capture.ts";
    int out[2], err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&files, err[1], STDERR_FILENO);
    for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&files, fd);
    std::vector<std::string> args = {DMBT_PROGRAM, "capture", "474MHz", "--seconds",
                                     "86400",      "-o",      path};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, DMBT_PROGRAM, &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    ::close(out[1]);
    ::close(err[1]);

    // Reads until `until` has come, or to the end when it is "".
    auto read_until = [](int fd, std::string& text, const std::string& until) {
        char buffer[4096];
        ssize_t got;
        while ((until.empty() || text.find(until) == std::string::npos) &&
               (got = ::read(fd, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(got));
        }
    };
    std::string said, report;
    read_until(err[0], said, "Capturing");
    ASSERT_NE(said.find("Capturing"), std::string::npos) << said;
    ::kill(child, SIGTERM);
    read_until(err[0], said, "");
    read_until(out[0], report, "");
    ::close(out[0]);
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_NE(said.find("dmbt: interrupted by SIGTERM after "), std::string::npos) << said;
    EXPECT_NE(report.find("(cut short by SIGTERM)"), std::string::npos) << report;
    EXPECT_NE(report.find("Stream:"), std::string::npos) << report;
    // The file holds the whole frames the report counts, and no draft stays.
    const std::string bytes = dmbt_test::ReadText(path);
    EXPECT_NE(report.find("capture.ts: " + std::to_string(bytes.size()) + " bytes in "),
              std::string::npos)
        << report;
    EXPECT_EQ(bytes.size() % dmbt::kTransportFrameBytes, 0u);
    EXPECT_EQ(dmbt_test::Listing(folder), std::vector<std::string>{"capture.ts"});
}

}  // namespace
