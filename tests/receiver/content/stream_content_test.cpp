// The transport stream each multiplex carries: tables a player accepts, every
// PID counting on, payloads that name their PID and place, and the same bytes
// for the same packet however it is reached.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "receiver/content/generated_source.h"
#include "tests/receiver/content/ts_reading.h"
#include "tests/receiver/stream_unit.h"

namespace receiver_test {
namespace {

// These are the video and audio PIDs listed for CityNews.
const uint16_t kVideo = 0x101;
const uint16_t kAudio = 0x102;

receiver::Multiplex CityNews() {
    // 0x0010 is listed but, as the PID count below shows, no packets go out on it.
    return StreamMultiplex(kAlphaKhz, kAlphaPacketsPerSecond, "City News",
                           {0x0000, 0x0010, 0x0011, 0x0100, kVideo, kAudio});
}

TEST(StreamContent, TablesCarryValidSectionsThatDescribeTheService) {
    // Two seconds: two cycles of 10,000 packets.
    const std::vector<uint8_t> stream = AirPackets(CityNews(), 0, 20000);
    auto sections = GatherSections(stream, {0x0000, 0x0011, 0x0100});

    // At 10,000 packets a second, 20,000 packets is two seconds, giving 20 PAT and PMT sections
    // and 2 SDT sections.
    ASSERT_EQ(sections[0x0000].size(), 20u);  // every 100 ms
    ASSERT_EQ(sections[0x0100].size(), 20u);
    ASSERT_EQ(sections[0x0011].size(), 2u);  // every second
    for (const auto& [pid, list] : sections) {
        for (const Section& section : list) EXPECT_TRUE(section.crc_ok) << "PID " << pid;
    }
    // Each PAT section starts exactly on a multiple of 1000 packets.
    for (size_t i = 0; i < 20; ++i) EXPECT_EQ(sections[0x0000][i].packet, i * 1000);

    const Pat pat = ReadPat(sections[0x0000][0]);
    EXPECT_EQ(sections[0x0000][0].table_id(), 0x00);
    EXPECT_EQ(pat.transport_stream_id, 4740);  // 474.0 MHz in units of 100 kHz
    // The program number equals the PMT's PID, 0x0100.
    EXPECT_EQ(pat.programs, (std::map<uint16_t, uint16_t>{{0x0100, 0x0100}}));

    const Pmt pmt = ReadPmt(sections[0x0100][0]);
    EXPECT_EQ(sections[0x0100][0].table_id(), 0x02);
    EXPECT_EQ(pmt.program_number, 0x0100);
    // A PCR PID of 0x1FFF means the service carries no PCR.
    EXPECT_EQ(pmt.pcr_pid, 0x1FFF);
    EXPECT_EQ(pmt.streams,
              (std::vector<std::pair<uint8_t, uint16_t>>{{0x02, kVideo}, {0x04, kAudio}}));

    const Sdt sdt = ReadSdt(sections[0x0011][0]);
    EXPECT_EQ(sections[0x0011][0].table_id(), 0x42);
    EXPECT_EQ(sdt.transport_stream_id, 4740);
    EXPECT_EQ(sdt.original_network_id, 1);
    ASSERT_EQ(sdt.services.size(), 1u);
    EXPECT_EQ(sdt.services[0].service_id, 0x0100);
    EXPECT_EQ(sdt.services[0].running_status, 4);
    EXPECT_EQ(sdt.services[0].service_type, 0x01);
    EXPECT_EQ(sdt.services[0].provider, "");
    EXPECT_EQ(sdt.services[0].name, "City News");
}

// Every header must be clean, counters must rise per PID, and every video or audio payload must
// name its PID and a sequence number counting from 0.
TEST(StreamContent, EveryPidCountsOnAndEveryStreamPacketNamesItsPlace) {
    const std::vector<uint8_t> stream = AirPackets(CityNews(), 0, 25000);
    std::map<uint16_t, uint8_t> counter;
    std::map<uint16_t, uint64_t> next_sequence;
    std::map<uint16_t, size_t> count;
    for (size_t at = 0; at < stream.size(); at += kPacket) {
        const uint8_t* packet = &stream[at];
        const TsHeader header = ReadHeader(packet);
        ASSERT_TRUE(header.sync);
        ASSERT_FALSE(header.error);
        ASSERT_EQ(header.scrambling, 0);
        ASSERT_EQ(header.adaptation, 1);
        ++count[header.pid];
        if (header.pid == 0x1FFF) continue;
        if (counter.count(header.pid) != 0) {
            // The first packet of a PID sets the baseline. After that each counter is one more
            // modulo 16, so 15 is followed by 0.
            ASSERT_EQ(header.counter, (counter[header.pid] + 1) % 16)
                << "PID " << header.pid << " at packet " << at / kPacket;
        }
        counter[header.pid] = header.counter;
        if (header.pid == kVideo || header.pid == kAudio) {
            ASSERT_EQ(PayloadPid(packet), header.pid);
            // A missing map entry starts at 0, so the first packet of each stream must carry
            // sequence 0.
            ASSERT_EQ(PayloadSequence(packet), next_sequence[header.pid]++);
        }
    }
    // The PIDs seen must be exactly the tables, both streams and the null packets.
    EXPECT_EQ((std::set<uint16_t>{0x0000, 0x0011, 0x0100, kVideo, kAudio, 0x1FFF}), [&] {
        std::set<uint16_t> seen;
        for (const auto& [pid, n] : count) seen.insert(pid);
        return seen;
    }());
    // Of what the tables leave: null packets a quarter, the video eight
    // times the audio.
    const double rest = static_cast<double>(count[kVideo] + count[kAudio] + count[0x1FFF]);
    EXPECT_NEAR(count[0x1FFF] / rest, 0.25, 0.001);
    EXPECT_NEAR(static_cast<double>(count[kVideo]) / count[kAudio], 8.0, 0.01);
}

TEST(StreamContent, APacketReadsTheSameHoweverItIsReached) {
    const receiver::Multiplex mux = CityNews();
    const std::vector<uint8_t> whole = AirPackets(mux, 0, 30000);
    // The starting points fall before, on and after the 10,000-packet cycle boundary, and near the
    // end of the run.
    for (uint64_t first : {0u, 1u, 999u, 9999u, 10000u, 12345u, 29000u}) {
        SCOPED_TRACE(first);
        const std::vector<uint8_t> part = AirPackets(mux, first, 1000);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + first * kPacket));
    }
    // Far into a long day, the counts run on from cycle to cycle.
    const uint64_t late = 10000ull * 86400 * 365;
    // late is 3.1536e11, a whole number of 10,000-packet cycles, so these 10,000 packets straddle
    // a cycle boundary.
    const std::vector<uint8_t> two = AirPackets(mux, late - 5000, 10000);
    std::map<uint16_t, uint64_t> last;
    for (size_t at = 0; at < two.size(); at += kPacket) {
        const uint16_t pid = ReadHeader(&two[at]).pid;
        if (pid != kVideo) continue;
        if (last.count(pid) != 0) {
            ASSERT_EQ(PayloadSequence(&two[at]), last[pid] + 1);
        }
        last[pid] = PayloadSequence(&two[at]);
    }
}

struct LayoutCase {
    // listed is what StreamMultiplex is given. pmt and streams are the PMT PID and the (stream
    // type, PID) pairs expected from it.
    std::vector<uint16_t> listed;
    uint16_t pmt;
    std::vector<std::pair<uint8_t, uint16_t>> streams;
};

TEST(StreamContent, TheListedPidsLayOutTheService) {
    // The cases are: an empty list falls back to 0x0100 with 0x0101 and 0x0102; table PIDs are
    // passed over; 0x1FFF and a repeat of the PMT are dropped, the first stream is video and the
    // rest audio; a single PID gives a PMT with no streams.
    const std::vector<LayoutCase> cases = {
        {{}, 0x0100, {{0x02, 0x0101}, {0x04, 0x0102}}},
        {{0x0000, 0x0010, 0x0011, 0x0200, 0x0201}, 0x0200, {{0x02, 0x0201}}},
        {{0x0300, 0x1FFF, 0x0301, 0x0300, 0x0302, 0x0303},
         0x0300,
         {{0x02, 0x0301}, {0x04, 0x0302}, {0x04, 0x0303}}},
        {{0x0400}, 0x0400, {}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.listed));
        const receiver::Multiplex mux = StreamMultiplex(kAlphaKhz, 5000, "S", c.listed);
        const std::vector<uint8_t> stream = AirPackets(mux, 0, 5000);
        auto sections = GatherSections(stream, {0x0000, c.pmt});
        ASSERT_FALSE(sections[0x0000].empty());
        ASSERT_FALSE(sections[c.pmt].empty());
        EXPECT_EQ(ReadPat(sections[0x0000][0]).programs.at(c.pmt), c.pmt);
        EXPECT_EQ(ReadPmt(sections[c.pmt][0]).streams, c.streams);

        // The PIDs on the air are the PAT, SDT, PMT and null packets plus each listed stream, and
        // nothing from the list beyond them.
        std::set<uint16_t> expected = {0x0000, 0x0011, c.pmt, 0x1FFF};
        for (const auto& stream_entry : c.streams) expected.insert(stream_entry.second);
        const std::vector<uint16_t> pids = PidsOf(stream);
        EXPECT_EQ(std::set<uint16_t>(pids.begin(), pids.end()), expected);
    }
}

TEST(StreamContent, ANameBeyondAsciiTravelsAsUtf8) {
    const std::string name = "\xE5\x8C\x97\xE4\xBA\xAC";  // two characters
    const receiver::Multiplex mux = StreamMultiplex(kAlphaKhz, 5000, name, {});
    auto sections = GatherSections(AirPackets(mux, 0, 10), {0x0011});
    ASSERT_EQ(sections[0x0011].size(), 1u);
    // The leading 0x15 is the DVB text marker for UTF-8, and the bytes that follow are kept as
    // given.
    EXPECT_EQ(ReadSdt(sections[0x0011][0]).services.at(0).name, "\x15" + name);
}

TEST(StreamContent, AServiceWithManyStreamsSpreadsItsPmtOverPackets) {
    std::vector<uint16_t> pids;
    // kMaxContentPids PIDs from 0x0100: the first becomes the PMT and the rest become streams.
    for (uint16_t pid = 0x0100; pid < 0x0100 + receiver::kMaxContentPids; ++pid)
        pids.push_back(pid);
    const receiver::Multiplex mux = StreamMultiplex(kAlphaKhz, 5000, "Many", pids);
    auto sections = GatherSections(AirPackets(mux, 0, 600), {0x0100});
    ASSERT_FALSE(sections[0x0100].empty());
    const Section& pmt = sections[0x0100][0];
    // The section is longer than two packets, so it must be reassembled across packets and still
    // pass its CRC.
    EXPECT_GT(pmt.bytes.size(), 2 * kPacket);
    EXPECT_TRUE(pmt.crc_ok);
    EXPECT_EQ(ReadPmt(pmt).streams.size(), receiver::kMaxContentPids - 1);
}

}  // namespace
}  // namespace receiver_test
