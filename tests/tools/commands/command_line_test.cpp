// The command line every subcommand shares: its common options, and the one
// way a run ends: 2 for a bad argument or input file, 1 for a failure, said on
// stderr, or as one JSON object on stdout under --json.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;
using dmbt_test::WriteTempFile;

// Each case runs twice, once as text and once with --json appended. Both runs must exit with the
// usage status and carry the case's message. The message is matched as a substring, so a case may
// name only the option at fault.
TEST(CommandLineTest, BadArgumentsAndBadFilesExitTwoWithTheReason) {
    // The array is never closed, so the file is not JSON at all.
    const std::string malformed_plan = WriteTempFile("malformed.json", "{\"multiplexes\": [");
    // Well-formed JSON with a field the plan does not have, so the error names that field.
    const std::string bad_field_plan =
        WriteTempFile("bad_field.json", "{\"multiplexes\": [], \"colour\": 1}");
    // The bad root is on the file's second line, and the expected message carries that line
    // number.
    const std::string bad_reg = WriteTempFile("bad.reg", "REGEDIT4\n[HKEY_NOWHERE\\X]\n");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // ScratchDir ends in '/', so cases that pass it bare hand over a folder where a file is
    // wanted.
    const Case cases[] = {
        {{}, "no subcommand given; there are: plug, tune, scan, capture"},
        {{"unplug", "--variant", "3"},
         "unknown subcommand \"unplug\"; there are: plug, tune, scan, capture"},
        {{"--variant", "3"}, "no subcommand given"},
        {{"plug", "--variant", "9"}, "--variant: 9 not in {1,2,3}"},
        {{"plug", "--colour"}, "--colour"},
        {{"plug", "--plan"}, "--plan"},
        {{"plug", "--plan", test_support::ScratchDir() + "dmbt_no_such.json"}, "--plan"},
        {{"plug", "--plan", "/dev/zero"}, "--plan: /dev/zero: not a regular file"},
        {{"plug", "--plan", malformed_plan}, "malformed.json: broadcast plan: not JSON"},
        {{"plug", "--plan", bad_field_plan}, "bad_field.json: broadcast plan: colour"},
        {{"plug", "--registry", "/dev/zero"}, "--registry: /dev/zero: not a regular file"},
        {{"plug", "--registry", bad_reg}, "bad.reg:2: unknown registry root"},
        {{"plug", "--registry", test_support::ScratchDir()}, "--registry"},
        {{"plug", "--files", test_support::ScratchDir() + "dmbt_no_such_folder"}, "--files"},
        {{"tune"}, "FREQ is required"},
        {{"tune", "474Mz"}, "FREQ: \"474Mz\": unknown unit \"Mz\""},
        {{"scan", "--from", "490MHz", "--to", "474MHz"}, "--from 490.000 MHz lies above --to"},
        {{"scan", "--step", "0"}, "--step: \"0\": a frequency must be above 0"},
        {{"capture", "474MHz"}, "--output is required"},
        {{"capture", "-o", test_support::ScratchDir() + "dmbt_x.ts"}, "FREQ is required"},
        {{"capture", "474MHz", "-o", test_support::ScratchDir()}, "a folder"},
        {{"capture", "474MHz", "-o", test_support::ScratchDir() + "dmbt_no_such_folder/x.ts"},
         "No such file or directory"},
        {{"capture", "474MHz", "-o", test_support::ScratchDir() + "dmbt_x.ts", "--seconds", "0"},
         "--seconds"},
        {{"capture", "474MHz", "--udp", "localhost"}, "--udp: \"localhost\" is not HOST:PORT"},
        {{"capture", "474MHz", "--udp", "127.0.0.1:0"}, "--udp: \"0\" is not a port"},
        {{"capture", "-o", "-", "--channels", "x.conf"}, "--channels: give --service or --program"},
        {{"capture", "-o", "-", "--service", "Nowhere", "--channels",
          test_support::ScratchDir() + "dmbt_no_such.conf"},
         "--channels"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // The args joined with spaces label the trace. The case with no arguments shows as an
        // empty label.
        for (const std::string& arg : c.args) shown += arg + " ";
        SCOPED_TRACE(shown);

        DmbtRun text = RunDmbt(c.args);
        EXPECT_EQ(text.status, dmbt::kExitUsage);
        EXPECT_EQ(text.out, "");
        // rfind with position 0 can only match at the start, so stderr must begin with "dmbt: ",
        // wherever the message comes later.
        EXPECT_EQ(text.err.rfind("dmbt: ", 0), 0u) << text.err;
        EXPECT_NE(text.err.find(c.message), std::string::npos) << text.err;

        // The copy keeps c.args intact for the next case. --json goes last, after every bad
        // argument, so it must still be honoured when parsing fails earlier.
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        DmbtRun json = RunDmbt(args);
        EXPECT_EQ(json.status, dmbt::kExitUsage);
        // Under --json the error goes to stdout as a single object, so stderr must stay empty.
        EXPECT_EQ(json.err, "");
        nlohmann::json error = json.Json();
        EXPECT_EQ(error["exit_status"], dmbt::kExitUsage);
        // value() gives an empty string when "error" is missing. find then returns npos and the
        // check fails instead of throwing.
        EXPECT_NE(error.value("error", "").find(c.message), std::string::npos) << json.out;
    }
}

// --help exits with success and prints the subcommand's help on stdout, which lists the common
// --files option.
TEST(CommandLineTest, HelpIsNoError) {
    DmbtRun run = RunDmbt({"plug", "--help"});
    EXPECT_EQ(run.status, dmbt::kExitSuccess);
    EXPECT_NE(run.out.find("--files"), std::string::npos) << run.out;
}

// The first case asks for JSON even though --variant 9 is invalid. After "--", --json is an
// operand. The first element is the program's name and is never read as an option.
TEST(CommandLineTest, JsonIsAskedForOnlyBeforeTheEndOfOptions) {
    EXPECT_TRUE(dmbt::WantsJson({"dmbt", "plug", "--variant", "9", "--json"}));
    EXPECT_FALSE(dmbt::WantsJson({"dmbt", "capture", "--", "--json"}));
    EXPECT_FALSE(dmbt::WantsJson({"--json"}));  // the program's own name
}

// A subcommand the way tune, scan and capture plug in: CommandSet::Add gives
// it the common options, its run gets them parsed.
class FakeCommandTest : public ::testing::Test {
  protected:
    // Registers the probe subcommand through RunDmbt's hook on each run. The lambdas capture this,
    // so parsed values and the options Probe sees land in the fixture's members for the test to
    // read afterwards.
    DmbtRun Run(std::vector<std::string> args) {
        return RunDmbt(std::move(args), [this](dmbt::CommandSet& commands) {
            CLI::App& probe = commands.Add("probe", "a test subcommand",
                                           [this](dmbt::Invocation& run) { return Probe(run); });
            // The required positional; its value chooses how Probe ends.
            probe.add_option("WHAT", what_)->required();
            dmbt::AddFrequencyOption(probe, "--freq", khz_, "a frequency");
        });
    }

    // Records the common options and leaves one note before anything can fail. It then ends by
    // what_: "throws" raises a plain exception, "late-usage" raises a UsageError after parsing,
    // "fails" returns a result carrying an error, and any other value returns a clean result.
    int Probe(dmbt::Invocation& run) {
        seen_ = run.options;
        run.output.Note("plan", {{"multiplexes", 3}}, {"plan: 3 multiplexes"});
        if (what_ == "throws") throw std::runtime_error("the receiver stopped answering");
        if (what_ == "late-usage") throw dmbt::UsageError("\"x\": not a frequency");
        // An empty error string means success. "fails" passes "no lock", and its "tuned" is false.
        return run.output.Result("the result\n", {{"tuned", what_ != "fails"}},
                                 what_ == "fails" ? "no lock" : "");
    }

    std::string what_;
    uint32_t khz_ = 0;
    dmbt::CommonOptions seen_;
};

TEST_F(FakeCommandTest, EverySubcommandTakesTheCommonOptions) {
    const std::string plan = WriteTempFile("probe_plan.json", "{}");
    const std::string reg = WriteTempFile("probe.reg", "REGEDIT4\n");
    // Sets every common option at once, so a subcommand added through CommandSet::Add is shown to
    // accept them all.
    DmbtRun run =
        Run({"probe", "ok", "--variant", "3", "--full-speed", "--plan", plan, "--registry", reg,
             "--files", test_support::ScratchDir(), "--debug", "--json"});
    EXPECT_EQ(run.status, dmbt::kExitSuccess);
    EXPECT_EQ(seen_.session.variant, 3);
    EXPECT_TRUE(seen_.session.full_speed);
    EXPECT_EQ(seen_.session.plan_file, plan);
    EXPECT_EQ(seen_.session.registry_file, reg);
    EXPECT_EQ(seen_.session.files_root, test_support::ScratchDir());
    EXPECT_TRUE(seen_.session.debug);
    EXPECT_TRUE(seen_.json);
    // The result carries the notes; success needs no error field.
    EXPECT_EQ(run.Json(), nlohmann::json({{"tuned", true}, {"plan", {{"multiplexes", 3}}}}));
}

TEST_F(FakeCommandTest, FrequencyOptionsTakeUnitsAndRefuseJunkAsUsageErrors) {
    // "474.5MHz" becomes 474500 kHz: a fraction of the unit is kept down to whole kHz.
    EXPECT_EQ(Run({"probe", "ok", "--freq", "474.5MHz"}).status, dmbt::kExitSuccess);
    EXPECT_EQ(khz_, 474500u);

    // A negative value is refused as a usage error, and the message quotes the option and the
    // value as given.
    DmbtRun bad = Run({"probe", "ok", "--freq", "-474MHz", "--json"});
    EXPECT_EQ(bad.status, dmbt::kExitUsage);
    EXPECT_EQ(bad.Json()["error"], "--freq: \"-474MHz\": a frequency cannot be negative");
}

TEST_F(FakeCommandTest, ResultsGoToStdoutAndNotesToStderr) {
    DmbtRun run = Run({"probe", "ok"});
    EXPECT_EQ(run.status, dmbt::kExitSuccess);
    EXPECT_EQ(run.out, "the result\n");
    EXPECT_EQ(run.err, "plan: 3 multiplexes\n");
}

TEST_F(FakeCommandTest, FailuresExitOneAndSayWhy) {
    struct Case {
        const char* what;
        int status;
        const char* error;
        const char* text_out;
    };
    // "fails" still prints its result text to stdout, while the throwing cases print none.
    // "late-usage" exits with the usage status although it was raised by the run, not the parser.
    const Case cases[] = {
        {"fails", dmbt::kExitFailure, "no lock", "the result\n"},
        {"throws", dmbt::kExitFailure, "the receiver stopped answering", ""},
        {"late-usage", dmbt::kExitUsage, "\"x\": not a frequency", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DmbtRun text = Run({"probe", c.what});
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(text.out, c.text_out);
        // In every case the note reaches stderr before the closing "dmbt: " line.
        EXPECT_EQ(text.err, std::string("plan: 3 multiplexes\ndmbt: ") + c.error + "\n");

        DmbtRun json = Run({"probe", c.what, "--json"});
        EXPECT_EQ(json.status, c.status);
        // In JSON mode the note and the error both go into the object on stdout, so stderr is
        // empty.
        EXPECT_EQ(json.err, "");
        nlohmann::json result = json.Json();
        EXPECT_EQ(result["error"], c.error);
        EXPECT_EQ(result["exit_status"], c.status);
        // What was learnt before the failure still reaches the reader.
        EXPECT_EQ(result["plan"]["multiplexes"], 3);
    }
}

}  // namespace
