// A capture as a person watches it: the built-in channels play in ffmpeg, a
// capture on standard output plays from a pipe, UDP datagrams arrive whole
// and in order, a user's file comes back as it was put on the air, and the
// scan's channel file and band plot are what the other tools read.
// The media tools run as processes; they are skipped, saying so, where
// they are not installed (scripts/install-deps.sh installs them).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "tests/tools/dmbt_run.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/scan/channel_file.h"

namespace {

using dmbt_test::DmbtRun;
using dmbt_test::RunDmbt;

// status stays -1 when popen fails or the command does not exit normally, for example when a
// signal kills it.
struct Shell {
    int status = -1;
    std::string out;
};

// stderr joins stdout unless the command sends it elsewhere, so that a
// tool's complaints are seen.
Shell RunShell(const std::string& command) {
    Shell shell;
    // "2>/dev/null" is 11 characters long. A command that already ends with it keeps its own
    // redirection, and any other command gets " 2>&1" appended.
    const bool own_stderr =
        command.size() >= 11 && command.substr(command.size() - 11) == "2>/dev/null";
    FILE* pipe = popen((own_stderr ? command : command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return shell;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) shell.out.append(buffer, got);
    // pclose gives the wait status; the exit code is taken from it only when the shell exited
    // normally.
    const int status = pclose(pipe);
    if (WIFEXITED(status)) shell.status = WEXITSTATUS(status);
    return shell;
}

// The shell's "command -v" exits with 0 only when it finds the program.
bool Installed(const std::string& program) {
    return RunShell("command -v " + program).status == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A decoder that joins a stream between two sequence headers says so for
// each picture before the next one; any other line is an error.
std::string DecoderErrors(const std::string& log) {
    std::string errors;
    size_t at = 0;
    // Splits the log into lines, and takes a last line even without a trailing newline. Lines that
    // are empty or hold either known phrase are skipped, and each other line is kept with its
    // newline, so "" means the decoder reported nothing else.
    while (at < log.size()) {
        const size_t end = log.find('\n', at);
        const std::string line =
            log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? log.size() : end + 1;
        if (line.empty() || line.find("Invalid frame dimensions 0x0") != std::string::npos ||
            line.find("Last message repeated") != std::string::npos) {
            continue;
        }
        errors += line + "\n";
    }
    return errors;
}

// Each locked channel from a full scan is captured for 2 s into a file. ffprobe must find one
// program carrying the scan's service name, with one video and one audio stream in that order.
// ffmpeg must then decode the whole file without unexpected errors.
TEST(WatchCaptureTest, EachBuiltInChannelPlaysInFfmpegWithItsServiceName) {
    if (!Installed("ffprobe") || !Installed("ffmpeg")) {
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed (scripts/install-deps.sh)";
    }
    DmbtRun scan = RunDmbt({"scan", "--json"});
    ASSERT_EQ(scan.status, dmbt::kExitSuccess) << scan.out;
    const nlohmann::json scanned = scan.Json();
    int channels = 0;
    for (const nlohmann::json& channel : scanned["channels"]) {
        // Unlocked channels are neither captured nor counted.
        if (!channel["locked"].get<bool>()) continue;
        ++channels;
        const std::string khz = std::to_string(channel["frequency_khz"].get<uint32_t>());
        const std::string name = channel["services"][0]["name"];
        SCOPED_TRACE(khz + " kHz, " + name);
        // The file is named by frequency, so the 474000 kHz capture can be reused for the picture
        // after the loop.
        const std::string path = test_support::ScratchDir() + "dmbt_watch_" + khz + ".ts";
        DmbtRun capture = RunDmbt({"capture", khz, "-o", path, "--seconds", "2", "--json"});
        ASSERT_EQ(capture.status, dmbt::kExitSuccess) << capture.out;
        EXPECT_EQ(capture.Json()["stream"]["priority1"]["continuity_count_error"], 0);

        // stderr goes to /dev/null here, so RunShell adds no 2>&1 and probe.out holds only
        // ffprobe's JSON.
        const Shell probe = RunShell(
            "ffprobe -v error -show_entries stream=codec_name,codec_type:program_tags=service_name "
            "-of json '" +
            path + "' 2>/dev/null");
        ASSERT_EQ(probe.status, 0) << probe.out;
        const nlohmann::json found = nlohmann::json::parse(probe.out);
        ASSERT_EQ(found["programs"].size(), 1u) << probe.out;
        EXPECT_EQ(found["programs"][0]["tags"]["service_name"], name);
        std::vector<std::string> codecs;
        for (const nlohmann::json& stream : found["streams"]) {
            codecs.push_back(stream["codec_type"].get<std::string>() + " " +
                             stream["codec_name"].get<std::string>());
        }
        EXPECT_EQ(codecs, (std::vector<std::string>{"video mpeg2video", "audio mp2"}));

        // "-f null -" decodes every frame and writes nothing. stderr is joined to the output, so
        // DecoderErrors sees each decoder message.
        const Shell decode = RunShell("ffmpeg -nostdin -v error -i '" + path + "' -f null -");
        EXPECT_EQ(decode.status, 0);
        EXPECT_EQ(DecoderErrors(decode.out), "");
    }
    // Only locked channels count toward the 10.
    EXPECT_GE(channels, 10);

    // One picture of the first channel.
    const std::string picture = test_support::ScratchDir() + "dmbt_watch_frame.png";
    // The old picture is removed first, so a PNG left by an earlier run cannot satisfy the checks
    // below.
    std::remove(picture.c_str());
    // Reads the 474000 kHz file written inside the loop above; -y lets ffmpeg overwrite without
    // asking.
    const Shell frame = RunShell("ffmpeg -nostdin -v error -y -i '" + test_support::ScratchDir() +
                                 "dmbt_watch_474000.ts' -frames:v 1 '" + picture + "'");
    EXPECT_EQ(frame.status, 0) << frame.out;
    const std::vector<uint8_t> png = ReadFile(picture);
    ASSERT_GT(png.size(), 8u);
    // A PNG file's signature spells "PNG" in bytes 1 to 3.
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
}

// The built program runs in a shell with "-o -", and its stdout is piped straight into ffprobe.
// The 490 MHz service must be named "Movies" and carry two streams.
TEST(WatchCaptureTest, ACaptureOnStandardOutputPlaysFromAPipe) {
    if (!Installed("ffprobe")) GTEST_SKIP() << "ffprobe is not installed (scripts/install-deps.sh)";
    const Shell probe = RunShell(std::string("'") + DMBT_PROGRAM +
                                 "' capture 490MHz -o - --seconds 2 2>/dev/null | ffprobe -v error "
                                 "-show_entries stream=codec_name:program_tags=service_name -of "
                                 "json - 2>/dev/null");
    ASSERT_EQ(probe.status, 0) << probe.out;
    const nlohmann::json found = nlohmann::json::parse(probe.out);
    EXPECT_EQ(found["programs"][0]["tags"]["service_name"], "Movies");
    EXPECT_EQ(found["streams"].size(), 2u);

    // In the process: the stream on stdout, the report on stderr.
    DmbtRun run = RunDmbt({"capture", "490MHz", "-o", "-", "--seconds", "1"});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.err;
    EXPECT_NE(run.err.find("Stream:"), std::string::npos);
    EXPECT_NE(run.err.find("\"Movies\""), std::string::npos);
    // More than 100 transport packets: 188 × 100 = 18800 bytes.
    ASSERT_GT(run.out.size(), 188u * 100);
    EXPECT_EQ(run.out.find("Tune:"), std::string::npos);
}

// A slow multiplex, so that a second of it fits a socket's buffer.
constexpr char kSlowPlan[] = R"({"multiplexes": [{"frequency_khz": 474000,
    "mode_select": 2, "r18_bit0": 0, "r19_bit0": 0, "carrier_word": 758016835,
    "bit_rate": 1000000, "content": {"name": "Slow"}}]})";

TEST(WatchCaptureTest, UdpDatagramsOfSevenPacketsArriveWholeAndInOrder) {
    // Binding to loopback with port 0 lets the kernel choose a free port, and getsockname reads
    // that port back to build the target. A 4 MiB receive buffer (4 << 20 bytes) is asked for.
    const int socket_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(socket_fd, 0);
    int buffer = 4 << 20;
    setsockopt(socket_fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    // Taken as they come, so that no buffer limit loses any.
    std::vector<std::vector<uint8_t>> datagrams;
    // The thread stores each datagram as it comes. It stops on a receive error or on a 1-byte
    // datagram, which the capture never sends, since its datagrams are whole 188-byte packets.
    std::thread reader([&] {
        std::vector<uint8_t> datagram(65536);
        for (;;) {
            const ssize_t got = ::recv(socket_fd, datagram.data(), datagram.size(), 0);
            if (got <= 0) return;
            if (got == 1) return;  // the test's end mark
            datagrams.emplace_back(datagram.begin(), datagram.begin() + got);
        }
    });
    const std::string plan = dmbt_test::WriteTempFile("slow_plan.json", kSlowPlan);
    const std::string path = test_support::ScratchDir() + "dmbt_udp.ts";
    // RunDmbt returns only after the capture ends, so the end mark is sent after every datagram
    // from the capture.
    DmbtRun run = RunDmbt({"capture", "474MHz", "--plan", plan, "-o", path, "--udp", target,
                           "--seconds", "2", "--json"});
    const int sender = ::socket(AF_INET, SOCK_DGRAM, 0);
    const uint8_t end_mark = 0;
    ::sendto(sender, &end_mark, 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The datagrams vector is read only after the join, so the reader thread has stopped touching
    // it.
    reader.join();
    ::close(sender);
    ::close(socket_fd);
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    EXPECT_EQ(run.Json()["verifier"], nlohmann::json::array());

    // The file's whole packets, from its first in step, are the datagrams'.
    const std::vector<uint8_t> file = ReadFile(path);
    // leading_bytes counts the bytes before the first in-step packet. whole is the file's whole
    // packets from that point; for example, a 100000-byte file with lead 50 gives 99950 / 188 =
    // 531 packets, so whole = 531 × 188 = 99828.
    const size_t lead = run.Json()["capture"]["sync"]["leading_bytes"];
    const size_t whole = (file.size() - lead) / 188 * 188;
    ASSERT_GT(datagrams.size(), 10u);
    std::vector<uint8_t> sent;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        SCOPED_TRACE("datagram " + std::to_string(i));
        if (i + 1 < datagrams.size()) {
            // Every datagram except the last carries seven packets: 7 × 188 = 1316 bytes.
            EXPECT_EQ(datagrams[i].size(), 1316u);
        }
        EXPECT_EQ(datagrams[i].size() % 188, 0u);
        for (size_t at = 0; at < datagrams[i].size(); at += 188) ASSERT_EQ(datagrams[i][at], 0x47);
        sent.insert(sent.end(), datagrams[i].begin(), datagrams[i].end());
    }
    // Joined in order, the datagrams must equal the file's whole packets byte for byte, starting
    // at lead.
    ASSERT_EQ(sent.size(), whole);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), file.begin() + lead));
}

// Packets of one PID whose payload is their number: any packet out of place
// shows.
std::vector<uint8_t> NumberedStream(size_t packets) {
    // Each packet has sync byte 0x47 and PID 0x0123. Byte 3 is 0x10 with the continuity counter (i
    // & 0x0F) in its low bits. Bytes 4 to 7 hold i, lowest byte first, and the other bytes hold i
    // × 7 mod 256. For example, packet 300 gets byte 3 = 0x1C, bytes 4 to 7 = 2C 01 00 00, and
    // fill 0x34.
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < packets; ++i) {
        std::vector<uint8_t> packet(188, static_cast<uint8_t>(i * 7));
        packet[0] = 0x47;
        packet[1] = 0x01;
        packet[2] = 0x23;
        packet[3] = static_cast<uint8_t>(0x10 | (i & 0x0F));
        for (int b = 0; b < 4; ++b) packet[4 + b] = static_cast<uint8_t>(i >> (8 * b));
        stream.insert(stream.end(), packet.begin(), packet.end());
    }
    return stream;
}

// 2000000 / 188 = 10638 numbered packets, which is 1999944 bytes.
TEST(WatchCaptureTest, AUsersFileComesBackAsItWentOnTheAir) {
    // 2 MB at 1 Mbit/s: more than the air sends before the capture ends, so
    // the file does not come round (where its counters would run on).
    const std::vector<uint8_t> source = NumberedStream(2000000 / 188);
    const std::string source_path = test_support::ScratchDir() + "dmbt_user.ts";
    std::ofstream(source_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(source.data()),
               static_cast<std::streamsize>(source.size()));
    // The plan's "source" names the file just written; its path is spliced into the JSON text as
    // it stands.
    const std::string plan = dmbt_test::WriteTempFile(
        "user_plan.json", R"({"multiplexes": [{"frequency_khz": 474000, "mode_select": 2,
        "r18_bit0": 0, "r19_bit0": 0, "carrier_word": 758016835, "bit_rate": 1000000,
        "content": {"name": "Mine"}, "source": ")" +
                              source_path + R"("}]})");
    const std::string path = test_support::ScratchDir() + "dmbt_user_capture.ts";
    DmbtRun run =
        RunDmbt({"capture", "474MHz", "--plan", plan, "-o", path, "--seconds", "3", "--json"});
    ASSERT_EQ(run.status, dmbt::kExitSuccess) << run.out;
    const nlohmann::json result = run.Json();
    EXPECT_EQ(result["capture"]["accounting"]["dropped_reads"], 0);
    EXPECT_EQ(result["stream"]["priority1"]["continuity_count_error"], 0);

    // After the reads the driver discards, a stretch of the file as it is.
    const std::vector<uint8_t> capture = ReadFile(path);
    const size_t lead = result["capture"]["sync"]["leading_bytes"];
    ASSERT_GT(capture.size(), lead + 188);
    uint32_t first = 0;
    // The packet number is read from bytes 4 to 7 of the first in-step packet. The capture's byte
    // 0 lies lead bytes before that packet in the source. For example, first = 40 and lead = 100
    // give from = 7520 − 100 = 7420.
    for (int b = 0; b < 4; ++b) first |= uint32_t{capture[lead + 4 + b]} << (8 * b);
    const size_t from = size_t{first} * 188 - lead;
    // The whole capture, its leading bytes included, must lie inside the source and match it
    // there.
    ASSERT_LE(from + capture.size(), source.size());
    EXPECT_TRUE(std::equal(capture.begin(), capture.end(), source.begin() + from));

    // Files with defects are refused before anything runs, naming the fault.
    struct Bad {
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // Byte 564 (3 × 188) is packet 3's sync byte. 900 bytes are four whole packets (752 bytes)
    // plus 148 more. The empty vector writes an empty file.
    std::vector<uint8_t> unsynced = NumberedStream(10);
    unsynced[3 * 188] = 0x00;
    std::vector<uint8_t> cut = NumberedStream(5);
    cut.resize(900);
    const std::vector<Bad> bad = {
        {unsynced, "packet 3 (byte 564) does not start with the sync byte 0x47 (found 0x00)"},
        {cut, "900 bytes are not whole 188-byte packets"},
        {{}, "empty file"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.message);
        // Each defective file replaces the source in place, so the same plan is reused.
        std::ofstream(source_path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(b.bytes.data()),
                   static_cast<std::streamsize>(b.bytes.size()));
        // With no --seconds given, a refusal here must come from checking the source file. It
        // exits with the usage status and puts the message in the JSON error field.
        DmbtRun refused = RunDmbt({"capture", "474MHz", "--plan", plan, "-o", path, "--json"});
        EXPECT_EQ(refused.status, dmbt::kExitUsage);
        // value() gives "" when there is no error key, so a missing message fails the find.
        EXPECT_NE(refused.Json().value("error", "").find(b.message), std::string::npos)
            << refused.out;
    }
}

// The scan from 474 to 506 MHz writes both a channel file and an SVG band plot.
TEST(WatchCaptureTest, TheScansChannelFileAndBandPlotAreWhatOtherToolsRead) {
    const std::string conf = test_support::ScratchDir() + "dmbt_channels.conf";
    const std::string svg = test_support::ScratchDir() + "dmbt_scan.svg";
    DmbtRun scan = RunDmbt(
        {"scan", "--from", "474MHz", "--to", "506MHz", "-o", conf, "--plot", svg, "--json"});
    ASSERT_EQ(scan.status, dmbt::kExitSuccess) << scan.out;

    const std::vector<dmbt::ChannelEntry> entries = dmbt::LoadChannelFile(conf);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[1].name, "Sports");
    EXPECT_EQ(entries[1].frequency_khz, 482000u);
    EXPECT_EQ(entries[1].bandwidth_hz, 8000000u);
    EXPECT_EQ(entries[1].service_id, 0x0110);
    EXPECT_EQ(entries[1].video_pids, std::vector<uint16_t>{0x0111});
    EXPECT_EQ(entries[1].audio_pids, std::vector<uint16_t>{0x0112});
    // Text written from the loaded entries must equal the text written after loading the file
    // again.
    EXPECT_EQ(dmbt::ChannelFileText(entries), dmbt::ChannelFileText(dmbt::LoadChannelFile(conf)));
    {
        std::ifstream in(conf);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // Keys are tab-indented. FREQUENCY is in Hz: 482000 kHz × 1000 = 482000000.
        EXPECT_NE(text.find("\tDELIVERY_SYSTEM = DTMB\n"), std::string::npos);
        EXPECT_NE(text.find("\tFREQUENCY = 482000000\n"), std::string::npos);
    }

    // Read back by name, the service's channel is captured.
    const std::string path = test_support::ScratchDir() + "dmbt_by_name.ts";
    // The service is looked up by name in the channel file, which must tune 498000 kHz and select
    // service 0x0130.
    DmbtRun capture = RunDmbt({"capture", "--channels", conf, "--service", "Music", "-o", path,
                               "--seconds", "1", "--json"});
    ASSERT_EQ(capture.status, dmbt::kExitSuccess) << capture.out;
    EXPECT_EQ(capture.Json()["tune"]["frequency_khz"], 498000);
    EXPECT_EQ(capture.Json()["service"]["number"], 0x0130);

    // The converter must read and write the file as dvbv5 and print exactly its two progress
    // lines, with nothing else.
    if (Installed("dvb-format-convert")) {
        const Shell convert =
            RunShell("dvb-format-convert -I dvbv5 -O dvbv5 '" + conf + "' '" + conf + ".out'");
        EXPECT_EQ(convert.status, 0) << convert.out;
        EXPECT_EQ(convert.out, "Reading file " + conf + "\nWriting file " + conf + ".out\n");
    } else {
        std::cout << "dvb-format-convert is not installed (scripts/install-deps.sh): not run\n";
    }
    if (Installed("python3")) {
        // Prints the text of each SVG <text> element whose class is "locked", one per line in
        // document order, so the five names must appear in frequency order.
        const Shell parsed = RunShell(
            "python3 -c 'import sys, xml.dom.minidom as m; d = m.parse(sys.argv[1]); "
            "print(\"\\n\".join(t.firstChild.data for t in d.getElementsByTagName(\"text\") "
            "if t.getAttribute(\"class\") == \"locked\"))' '" +
            svg + "'");
        EXPECT_EQ(parsed.status, 0) << parsed.out;
        EXPECT_EQ(parsed.out, "City News\nSports\nMovies\nMusic\nKids\n");
    } else {
        std::cout << "python3 is not installed: the plot's XML not parsed\n";
    }
}

}  // namespace
