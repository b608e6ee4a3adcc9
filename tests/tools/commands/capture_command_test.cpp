// dmbt capture from end to end: whole frames of packets in step reach the
// file, byte for byte what the receiver sent but for the reads the driver
// discards as the stream starts; a capture that cannot tune writes nothing.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "receiver/ts/transport_packet.h"
#include "tests/support/scratch_dir.h"
#include "tests/tools/dmbt_run.h"
#include "tests/tools/output_folder.h"
#include "tools/dmbt/graph/channel_tune.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/session/bring_up.h"
#include "tools/dmbt/stream/stream_capture.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

TEST(CaptureCommandTest, WholeFramesOfPacketsInStepAndEveryByteAccountedFor) {
    const std::string path = test_support::ScratchDir() + "dmbt_capture.ts";
    DmbtRun run = RunDmbt({"capture", "474MHz", "-o", path, "--seconds", "2", "--json"});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    nlohmann::json result = run.Json();
    const nlohmann::json& capture = result["capture"];
    EXPECT_EQ(result["tune"]["locked"], true);

    const std::vector<uint8_t> file = ReadFile(path);
    ASSERT_GT(capture["frames"], 10);
    EXPECT_EQ(capture["short_frames"], 0);
    EXPECT_EQ(file.size(), capture["bytes"].get<size_t>());
    EXPECT_EQ(file.size(), capture["frames"].get<size_t>() * dmbt::kTransportFrameBytes);

    // Cut where reads ended, the file starts inside a packet; from the first
    // sync byte on, every packet is in step.
    const size_t lead = capture["sync"]["leading_bytes"];
    ASSERT_LT(lead, receiver::kTsPacketSize);
    EXPECT_EQ(capture["sync"]["losses"], 0);
    size_t packets = 0;
    for (size_t at = lead; at + receiver::kTsPacketSize <= file.size();
         at += receiver::kTsPacketSize, ++packets) {
        ASSERT_EQ(file[at], receiver::kTsSyncByte) << "at byte " << at;
    }
    EXPECT_EQ(capture["packets"], packets);

    const nlohmann::json& account = capture["accounting"];
    EXPECT_EQ(account["start_found"], true);
    EXPECT_EQ(account["discarded_reads"], 2);
    EXPECT_EQ(account["dropped_reads"], 0);
    EXPECT_EQ(account["file_bytes"], file.size());
    EXPECT_EQ(account["unmatched_file_bytes"], 0);
    // Short of one frame stays in the ring when the stream stops.
    EXPECT_LT(account["left_bytes"], dmbt::kTransportFrameBytes + 4096);
    EXPECT_EQ(account["delivered_bytes"], capture["receiver"]["delivered_bytes"]);
    EXPECT_EQ(account["discarded_bytes"].get<uint64_t>() + account["file_bytes"].get<uint64_t>() +
                  account["left_bytes"].get<uint64_t>(),
              account["delivered_bytes"].get<uint64_t>());
    EXPECT_EQ(capture["receiver"]["fifo_dropped_packets"], 0);
    EXPECT_EQ(result["verifier"], nlohmann::json::array());
}

// The file against the receiver's own record of every read of the capture,
// over bulk reads at both speeds and isochronous ones.
TEST(CaptureCommandTest, TheFileIsTheReceiversRecordButForTheDiscardedReads) {
    struct Case {
        int variant;
        bool full_speed;
        uint64_t seconds;  // isochronous reads take half a second each
    };
    for (const Case& c : {Case{1, false, 1}, Case{3, true, 1}, Case{1, true, 3}}) {
        SCOPED_TRACE("variant " + std::to_string(c.variant) + (c.full_speed ? " full" : " high") +
                     " speed");
        const std::string path = test_support::ScratchDir() + "dmbt_record.ts";
        std::ostringstream out, err;
        dmbt::Output output(out, err, false);
        dmbt::SessionOptions options;
        options.variant = c.variant;
        options.full_speed = c.full_speed;
        dmbt::Session session(options);
        dmbt::BringUp(session, output);

        std::vector<uint8_t> record;
        std::vector<size_t> reads;
        dmbt::CaptureResult result;
        {
            dmbt::TunerGraph graph(session.device());
            ASSERT_TRUE(dmbt::TuneChannel(session, graph, 482000).locked);
            dmbt::CaptureOptions capture;
            capture.path = path;
            capture.duration = host::Seconds(c.seconds);
            capture.on_read = [&](const uint8_t* data, size_t length) {
                reads.push_back(length);
                record.insert(record.end(), data, data + length);
            };
            result = dmbt::CaptureStream(session, graph, capture);
        }
        EXPECT_EQ(session.Shutdown(), std::vector<std::string>());

        // The driver throws away the first two reads with data after the start.
        size_t skip = 0;
        int discarded = 0;
        for (size_t i = 0; i < reads.size() && discarded < 2; ++i) {
            skip += reads[i];
            if (reads[i] > 0) ++discarded;
        }
        const std::vector<uint8_t> file = ReadFile(path);
        ASSERT_GT(file.size(), 0u);
        ASSERT_GE(record.size(), skip + file.size());
        EXPECT_TRUE(std::equal(file.begin(), file.end(), record.begin() + skip));
        EXPECT_EQ(result.account.discarded_bytes, skip);
        EXPECT_EQ(result.account.file_bytes, file.size());
        EXPECT_EQ(result.sync.sync_losses, 0u);
    }
}

TEST(CaptureCommandTest, AChannelThatDoesNotLockWritesNothing) {
    const std::string path = test_support::ScratchDir() + "dmbt_nothing.ts";
    std::remove(path.c_str());
    DmbtRun run = RunDmbt({"capture", "554MHz", "-o", path, "--json"});
    EXPECT_EQ(run.status, dmbt::kExitFailure);
    nlohmann::json result = run.Json();
    EXPECT_EQ(result["error"],
              "no lock at 554000 kHz: no multiplex detected (nothing on the air within reach of "
              "554.000 MHz); nothing captured");
    EXPECT_FALSE(result.contains("capture"));
    EXPECT_FALSE(Exists(path));
}

// Raises `signal` once, in the capture loop, when a capture's slices reach
// `at` of virtual time: the signal arrives where the test wants it.
class SignalAt {
  public:
    SignalAt(int signal, host::VirtualTime at) {
        dmbt::SetCaptureSliceHook([signal, at, raised = false](host::VirtualTime elapsed) mutable {
            if (raised || elapsed < at) return;
            raised = true;
            std::raise(signal);
        });
    }
    ~SignalAt() { dmbt::SetCaptureSliceHook(nullptr); }
};

TEST(CaptureCommandTest, ASignalStopsTheCaptureCleanlyKeepsWhatItWroteAndSaysSo) {
    struct Case {
        int signal;
        host::VirtualTime at;
        std::vector<std::string> args;  // FILE is the output
        int status;
        std::string error;
        bool kept;  // the file holds what was captured
    };
    const Case cases[] = {
        {SIGINT,
         host::Seconds(1),
         {"capture", "474MHz", "--seconds", "5"},
         130,
         "interrupted by SIGINT after 1.000 s of virtual time",
         true},
        {SIGTERM,
         host::Seconds(2),
         {"capture", "482MHz", "--seconds", "5"},
         143,
         "interrupted by SIGTERM after 2.000 s of virtual time",
         true},
        // The signal lands in the scan for the service, while a multiplex's
        // tables are read.
        {SIGINT,
         host::Milliseconds(100),
         {"capture", "--service", "Movies"},
         130,
         "interrupted by SIGINT before the capture began; nothing captured",
         false},
    };
    for (const Case& c : cases) {
        for (const bool json : {true, false}) {
            SCOPED_TRACE(c.error + (json ? " (JSON)" : ""));
            const std::string folder = dmbt_test::EmptyFolder("capture_signal");
            const std::string path = folder + "capture.ts";
            std::ofstream(path) << "the capture before";
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-o", path});
            if (json) args.push_back("--json");
            DmbtRun run;
            {
                SignalAt signal(c.signal, c.at);
                run = RunDmbt(args);
            }
            EXPECT_EQ(run.status, c.status) << run.err;
            const std::vector<uint8_t> file = ReadFile(path);
            // Nothing but the file: no draft is left.
            EXPECT_EQ(dmbt_test::Listing(folder), std::vector<std::string>{"capture.ts"});
            if (!json) {
                EXPECT_EQ(run.err.substr(run.err.rfind("dmbt: ")), "dmbt: " + c.error + "\n");
                EXPECT_EQ(run.out.find("Capture:") != std::string::npos, c.kept) << run.out;
                continue;
            }
            const nlohmann::json result = run.Json();
            EXPECT_EQ(result["error"], c.error);
            EXPECT_EQ(result["exit_status"], c.status);
            // The graph was stopped as at any capture's end: nothing held or leaked.
            EXPECT_EQ(result["verifier"], nlohmann::json::array());
            if (!c.kept) {
                EXPECT_EQ(std::string(file.begin(), file.end()), "the capture before");
                continue;
            }
            const nlohmann::json& capture = result["capture"];
            EXPECT_EQ(capture["stopped_by"], c.signal == SIGINT ? "SIGINT" : "SIGTERM");
            // At the slice the signal came in (the pins' stop takes a moment more).
            EXPECT_NEAR(capture["seconds"].get<double>(), static_cast<double>(c.at) / 1e9, 0.001);
            ASSERT_GT(capture["frames"], 0);
            EXPECT_EQ(file.size(), capture["bytes"].get<size_t>());
            EXPECT_EQ(file.size(), capture["frames"].get<size_t>() * dmbt::kTransportFrameBytes);
            EXPECT_EQ(capture["accounting"]["file_bytes"], file.size());
        }
    }
}

}  // namespace
