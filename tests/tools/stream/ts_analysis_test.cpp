// The stream analysis a capture reports: its tables as libdvbpsi reads them,
// packets and continuity errors per PID, and the first-priority transport
// checks, each shown by one fault put into an otherwise clean stream.
#include "tools/dmbt/stream/ts_analysis.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "receiver/content/psi_sections.h"

namespace {

using receiver::TsPacket;

// The PMT's PID doubles as the service id, so the clean-stream test expects both the program
// number and the PMT PID to equal it.
constexpr uint16_t kPmt = 0x0100;
constexpr uint16_t kVideo = 0x0101;
constexpr uint16_t kAudio = 0x0102;
// 40 ticks of kTick = 0.1 s each make the 4 s of stream that Analyse feeds and over which the bit
// rate is measured.
constexpr int kTicks = 40;  // of 100 ms
constexpr double kTick = 0.1;

// A packet and the tick it is fed in; Analyse joins all packets of one tick into a single Feed
// call.
struct Timed {
    TsPacket packet;
    int tick;
};

// The single service the tables describe; the clean-stream test reads these values back out of the
// parsed PAT, PMT and SDT.
receiver::ServiceLayout Layout() {
    receiver::ServiceLayout layout;
    layout.transport_stream_id = 4740;
    layout.service_id = kPmt;
    layout.name = "City News";
    layout.pmt_pid = kPmt;
    layout.streams = {{kVideo, receiver::kVideoStreamType}, {kAudio, receiver::kAudioStreamType}};
    return layout;
}

// Builds a payload-only packet (0x10 in byte 3) with continuity counter 0 and no payload unit
// start, filled with 0xFF; Number sets the counter later. For PID 0x1FFF, byte 1 becomes 0x1F and
// byte 2 becomes 0xFF.
TsPacket Payload(uint16_t pid) {
    TsPacket packet{};
    packet.fill(0xFF);
    packet[0] = 0x47;
    packet[1] = static_cast<uint8_t>(pid >> 8);
    packet[2] = static_cast<uint8_t>(pid);
    packet[3] = 0x10;
    return packet;
}

// Four seconds of a clean stream: the PAT and PMT every 100 ms, the SDT
// every second, video, audio and null packets between.
std::vector<Timed> CleanStream() {
    const receiver::ServiceLayout layout = Layout();
    std::vector<Timed> stream;
    for (int tick = 0; tick < kTicks; ++tick) {
        for (const TsPacket& p : receiver::Packetize(0, receiver::PatSection(layout))) {
            stream.push_back({p, tick});
        }
        for (const TsPacket& p : receiver::Packetize(kPmt, receiver::PmtSection(layout))) {
            stream.push_back({p, tick});
        }
        // The SDT goes out at ticks 0, 10, 20 and 30 only.
        if (tick % 10 == 0) {
            for (const TsPacket& p : receiver::Packetize(0x11, receiver::SdtSection(layout))) {
                stream.push_back({p, tick});
            }
        }
        for (int i = 0; i < 5; ++i) stream.push_back({Payload(kVideo), tick});
        stream.push_back({Payload(kAudio), tick});
        stream.push_back({Payload(0x1FFF), tick});
    }
    return stream;
}

// Continuity counters running on per PID, as a multiplexer sets them.
void Number(std::vector<Timed>& stream) {
    // Counters start at 0 for each PID on first sight and keep the flag nibble of byte 3; the 17th
    // packet on a PID wraps back to 0.
    std::map<uint16_t, uint8_t> next;
    for (Timed& t : stream) {
        // The 13-bit PID is the low five bits of byte 1 followed by byte 2.
        const uint16_t pid = static_cast<uint16_t>(((t.packet[1] & 0x1F) << 8) | t.packet[2]);
        t.packet[3] = static_cast<uint8_t>((t.packet[3] & 0xF0) | (next[pid]++ & 0x0F));
    }
}

uint16_t PidOf(const Timed& t) {
    return static_cast<uint16_t>(((t.packet[1] & 0x1F) << 8) | t.packet[2]);
}

// The stream's packets tick by tick, after 50 bytes of a packet begun before.
dmbt::TsReport Analyse(const std::vector<Timed>& stream) {
    dmbt::TsAnalysis analysis;
    // Fifty sync bytes fed alone at time 0 are a packet fragment, not a packet: the report counts
    // them as leading_bytes and the bit rate leaves them out.
    const std::vector<uint8_t> lead(50, 0x47);
    analysis.Feed(lead.data(), lead.size(), 0, 0);
    size_t at = 0;
    for (int tick = 0; tick < kTicks; ++tick) {
        std::vector<uint8_t> bytes;
        for (; at < stream.size() && stream[at].tick == tick; ++at) {
            bytes.insert(bytes.end(), stream[at].packet.begin(), stream[at].packet.end());
        }
        // Each tick's packets arrive as one piece spanning tick times 0.1 to (tick + 1) times 0.1
        // s; tick 12, for example, covers 1.2 to 1.3 s.
        analysis.Feed(bytes.data(), bytes.size(), tick * kTick, (tick + 1) * kTick);
    }
    analysis.Finish(kTicks * kTick);
    return analysis.Report();
}

// A PID absent from the report also gives 0.
uint64_t ContinuityErrorsOn(const dmbt::TsReport& report, uint16_t pid) {
    for (const dmbt::PidCount& count : report.pids) {
        if (count.pid == pid) return count.continuity_errors;
    }
    return 0;
}

TEST(TsAnalysisTest, TheTablesOfACleanStreamAndEveryCheckClear) {
    std::vector<Timed> stream = CleanStream();
    Number(stream);
    const dmbt::TsReport report = Analyse(stream);

    EXPECT_EQ(report.leading_bytes, 50u);
    // The lead fragment adds no packet, so the count equals the packets built.
    EXPECT_EQ(report.packets, stream.size());
    EXPECT_EQ(report.priority1.Total(), 0u);
    EXPECT_TRUE(report.missing_pids.empty());
    const dmbt::PsiTables& tables = report.tables;
    EXPECT_TRUE(tables.pat_seen);
    EXPECT_TRUE(tables.sdt_seen);
    EXPECT_TRUE(tables.Complete());
    EXPECT_EQ(tables.transport_stream_id, 4740);
    EXPECT_EQ(tables.original_network_id, receiver::kOriginalNetworkId);
    ASSERT_EQ(tables.programs.size(), 1u);
    const dmbt::ProgramInfo& program = tables.programs[0];
    EXPECT_EQ(program.number, kPmt);
    EXPECT_EQ(program.name, "City News");
    EXPECT_EQ(program.pmt_pid, kPmt);
    ASSERT_EQ(program.streams.size(), 2u);
    EXPECT_EQ(program.streams[0].pid, kVideo);
    EXPECT_EQ(dmbt::StreamTypeName(program.streams[0].stream_type), "MPEG-2 video");
    EXPECT_EQ(program.streams[1].pid, kAudio);
    EXPECT_EQ(dmbt::StreamTypeName(program.streams[1].stream_type), "MPEG-2 audio");
    // Everything after the first piece (the lead, at time 0) over the 4 s.
    const double bits = static_cast<double>(stream.size() * 188 * 8);
    // With n packets, the expected rate is n times 1504 bits over 4.0 s, with a tolerance of 1
    // bit/s.
    EXPECT_NEAR(report.bit_rate, bits / (kTicks * kTick), 1.0);
}

TEST(TsAnalysisTest, EachFaultCountsUnderItsCheck) {
    using Stream = std::vector<Timed>;
    // Returns the index of the n-th (from 0) packet on pid, or s.size() when there are fewer; the
    // post-decrement makes n = 0 match the first.
    auto nth_of = [](Stream& s, uint16_t pid, int n) {
        for (size_t i = 0; i < s.size(); ++i) {
            if (PidOf(s[i]) == pid && n-- == 0) return i;
        }
        return s.size();
    };
    // Removes pid's packets in ticks from up to but not including to; 10 to 20 is one second.
    auto drop_ticks = [](Stream& s, uint16_t pid, int from, int to) {
        Stream kept;
        for (const Timed& t : s) {
            if (PidOf(t) != pid || t.tick < from || t.tick >= to) kept.push_back(t);
        }
        s = kept;
    };
    // Faults made before numbering remove packets without leaving a counter gap, so only the table
    // or PID checks should see them; faults made after numbering disturb the counters as a real
    // loss would.
    struct Case {
        const char* fault;
        std::function<void(Stream&)> before_numbering;
        std::function<void(Stream&)> after_numbering;
        dmbt::Priority1Counts expected;
        uint64_t video_continuity_errors;
    };
    auto none = [](Stream&) {};
    const std::vector<Case> cases = {
        {"a video packet lost",
         none,
         [&](Stream& s) { s.erase(s.begin() + nth_of(s, kVideo, 20)); },
         {0, 0, 0, 1, 0, 0},
         1},
        {"a video packet sent twice",
         none,
         [&](Stream& s) {
             const size_t i = nth_of(s, kVideo, 20);
             // The copy goes in front of packet i with the same counter; one repeat of a packet is
             // allowed by the continuity rules, so nothing counts.
             s.insert(s.begin() + i, s[i]);
         },
         {0, 0, 0, 0, 0, 0},
         0},
        {"a video packet sent three times",
         none,
         [&](Stream& s) {
             const size_t i = nth_of(s, kVideo, 20);
             // Two copies make the packet appear three times in a row, which is more than the
             // single repeat allowed.
             s.insert(s.begin() + i, 2, s[i]);
         },
         {0, 0, 0, 1, 0, 0},
         1},
        {"one sync byte spoilt",
         none,
         [&](Stream& s) { s[nth_of(s, 0x1FFF, 20)].packet[0] = 0x46; },
         {0, 1, 0, 0, 0, 0},
         0},
        {"two sync bytes in a row spoilt: sync lost and found again",
         none,
         [&](Stream& s) {
             const size_t i = nth_of(s, kVideo, 20);
             // s[i + 1] is whatever packet follows, of any PID.
             s[i].packet[0] = s[i + 1].packet[0] = 0x00;
         },
         // The two packets' bytes are searched through; the video packets
         // are missed, so their counters jump.
         {1, 2, 0, 1, 0, 0},
         1},
        {"no PAT for a second",
         [&](Stream& s) { drop_ticks(s, 0, 10, 20); },
         none,
         {0, 0, 1, 0, 0, 0},
         0},
        {"the PAT scrambled once",
         none,
         [&](Stream& s) { s[nth_of(s, 0, 5)].packet[3] |= 0x80; },
         {0, 0, 1, 0, 0, 0},
         0},
        {"no PMT for a second",
         [&](Stream& s) { drop_ticks(s, kPmt, 10, 20); },
         none,
         {0, 0, 0, 0, 1, 0},
         0},
        {"the audio gone for two seconds",
         [&](Stream& s) { drop_ticks(s, kAudio, 10, 30); },
         none,
         {0, 0, 0, 0, 0, 1},
         0},
        {"the audio gone from the middle on",
         [&](Stream& s) { drop_ticks(s, kAudio, 20, kTicks); },
         none,
         {0, 0, 0, 0, 0, 1},
         0},
    };
    // Every case starts from a fresh clean stream, so faults never combine.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Stream stream = CleanStream();
        c.before_numbering(stream);
        Number(stream);
        c.after_numbering(stream);
        const dmbt::TsReport report = Analyse(stream);
        const dmbt::Priority1Counts& got = report.priority1;
        EXPECT_EQ(got.ts_sync_loss, c.expected.ts_sync_loss);
        EXPECT_EQ(got.sync_byte_error, c.expected.sync_byte_error);
        EXPECT_EQ(got.pat_error, c.expected.pat_error);
        EXPECT_EQ(got.continuity_count_error, c.expected.continuity_count_error);
        EXPECT_EQ(got.pmt_error, c.expected.pmt_error);
        EXPECT_EQ(got.pid_error, c.expected.pid_error);
        EXPECT_EQ(ContinuityErrorsOn(report, kVideo), c.video_continuity_errors);
        // Every fault, even a whole second without PAT or PMT, still leaves the tables complete by
        // the end of the 4 s.
        EXPECT_TRUE(report.tables.Complete());
    }
}

}  // namespace
