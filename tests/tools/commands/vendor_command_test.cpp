// dmbt vendor from end to end: the vendor application's property requests
// and their decoded answers, scripted key presses read back as codes, and a
// request the driver refuses said with its status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

// The info answer is read as JSON and three of its decoded fields are checked. Then two key
// presses, scripted at 250 ms and 1.5 s, must come back as two codes in the order they were
// pressed, with no verifier entries.
TEST(VendorCommandTest, DeviceInformationAndTheCodesOfScriptedKeys) {
    DmbtRun info = RunDmbt({"vendor", "info", "--json"});
    ASSERT_EQ(info.status, dmbt::kExitSuccess) << info.out;
    nlohmann::json device = info.Json();
    EXPECT_EQ(device["length"], 100);
    EXPECT_EQ(device["kind"], 2);
    EXPECT_EQ(device["firmware_running"], true);

    DmbtRun codes =
        RunDmbt({"vendor", "codes", "--press", "0x0C@250ms", "--press", "0x1234@1.5s", "--json"});
    ASSERT_EQ(codes.status, dmbt::kExitSuccess) << codes.out;
    nlohmann::json result = codes.Json();
    ASSERT_EQ(result["codes"].size(), 2u) << codes.out;
    EXPECT_EQ(result["codes"][0]["key"], 0x0C);
    EXPECT_EQ(result["codes"][1]["key"], 0x1234);
    // The key 0x1234 is sent as four bytes, lowest first: 0x34, then 0x12, then two zero bytes.
    EXPECT_EQ(result["codes"][1]["bytes"], "34 12 00 00");
    EXPECT_EQ(result["verifier"], nlohmann::json::array());
}

// 474 MHz must lock and is reported in kHz as 474 × 1000 = 474000. 554 MHz must not lock: that
// fails the command, and the text report's lock row says why.
TEST(VendorCommandTest, TuneLocksAndTheSignalStatusSaysSo) {
    DmbtRun run = RunDmbt({"vendor", "tune", "474MHz", "--json"});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    nlohmann::json result = run.Json();
    EXPECT_EQ(result["frequency_khz"], 474000);
    EXPECT_EQ(result["signal"]["locked"], true);
    EXPECT_GE(result["signal"]["strength"], 88);
    EXPECT_EQ(result["verifier"], nlohmann::json::array());

    // Without --json the report is text, so the lock row is matched with its padding exactly as
    // printed.
    DmbtRun none = RunDmbt({"vendor", "tune", "554MHz"});
    EXPECT_EQ(none.status, dmbt::kExitFailure);
    EXPECT_NE(none.out.find("lock                   not locked"), std::string::npos) << none.out;
}

TEST(VendorCommandTest, RequestsAndTheirAnswersOrRefusals) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // a line the text report holds, or the error
    };
    // Four words come first, then 61 data bytes of "00" are appended, so the write is longer than
    // the case below says one command packet can carry.
    std::vector<std::string> long_write = {"vendor", "i2c", "write", "0x20"};
    long_write.insert(long_write.end(), 61, "00");
    // The refusal message begins with this text, then gives the property number and the driver's
    // status.
    const std::string refused = "the driver refused the set of vendor property ";
    const Case cases[] = {
        {{"vendor", "signal"}, dmbt::kExitSuccess, "lock                   not locked"},
        {{"vendor", "pid", "1", "0x100", "0x1FFF"},
         dmbt::kExitSuccess,
         "PIDs                   0x0100 0x1FFF"},
        {{"vendor", "i2c", "read", "0x20", "4", "--register", "7"},
         dmbt::kExitSuccess,
         "register               7"},
        {{"vendor", "raw", "ff"}, dmbt::kExitSuccess, "sent                   no"},
        {{"vendor", "message", "send", "01", "02"},
         dmbt::kExitSuccess,
         "bytes                  01 02"},
        {{"vendor", "message", "receive", "16"}, dmbt::kExitSuccess, "length                 0"},
        // A write that the 64-byte command packet cannot carry.
        {long_write, dmbt::kExitFailure, refused + "4 with 0xC0000001 (STATUS_UNSUCCESSFUL)"},
        {{"vendor", "i2c", "read", "0x20", "64"},
         dmbt::kExitFailure,
         refused + "4 with 0xC0000001 (STATUS_UNSUCCESSFUL)"},
    };
    for (const Case& c : cases) {
        std::string line;
        // The trace label is built from arguments 1 to 4 only. For long_write it reads "i2c write
        // 0x20 00 ", so the 61 data bytes stay out of the trace.
        for (size_t i = 1; i < c.args.size() && i < 5; ++i) line += c.args[i] + " ";
        SCOPED_TRACE(line);
        DmbtRun run = RunDmbt(c.args);
        EXPECT_EQ(run.status, c.status) << run.err;
        // A success case is matched against stdout, where the report goes; a refusal is matched
        // against stderr.
        const std::string& where = c.status == dmbt::kExitSuccess ? run.out : run.err;
        EXPECT_NE(where.find(c.out), std::string::npos) << where;
        // No case, whether it succeeds or is refused, may print a verifier section.
        EXPECT_EQ(run.out.find("Verifier:"), std::string::npos) << run.out;
    }
}

}  // namespace
