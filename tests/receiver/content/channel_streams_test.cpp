// The built-in plan's channels: files found in the channel folder become the
// multiplexes' sources, what is missing keeps its built-in stream and is said,
// and the files the build made with ffmpeg carry each channel's service in
// pictures and sound at its bit rate (skipped where ffmpeg was missing).
#include "tests/support/scratch_dir.h"
#include "receiver/content/channel_streams.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "receiver/content/default_plan.h"
#include "receiver/chips/receive_chain.h"
#include "receiver/content/service_layout.h"
#include "receiver/content/transport_source.h"
#include "tests/receiver/stream_unit.h"
#include "tests/receiver/content/ts_files.h"
#include "tests/receiver/content/ts_reading.h"

namespace receiver_test {
namespace {

// This tail ends both notes, so the expected strings must match the library's wording character
// for character.
const char* const kHow = " (the build makes them with ffmpeg: scripts/install-deps.sh installs it)";

TEST(ChannelStreams, FilesInTheFolderBecomeTheMultiplexesSources) {
    const std::string folder = test_support::ScratchDir() + "channel_streams_test/";
    // Starting from an emptied folder means files left by an earlier run cannot be found.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    receiver::BroadcastPlan plan = receiver::SyntheticBroadcastPlan();
    const size_t count = plan.multiplexes.size();

    // With no files in the folder nothing is attached, and the note says that the whole plan is
    // synthetic.
    receiver::ChannelStreams streams = receiver::AttachChannelStreams(&plan, folder);
    EXPECT_EQ(streams.found, 0u);
    EXPECT_EQ(streams.note,
              "receiver: the built-in channels carry synthetic content: no channel streams in " +
                  folder + kHow);

    // Files are named by frequency in kHz. Their content is just the word anything, yet both still
    // count as found.
    for (const char* name : {"474000.ts", "570150.ts"}) std::ofstream(folder + name) << "anything";
    // A fresh plan is taken each time because AttachChannelStreams changes the plan it is given.
    plan = receiver::SyntheticBroadcastPlan();
    streams = receiver::AttachChannelStreams(&plan, folder);
    EXPECT_EQ(streams.found, 2u);
    EXPECT_EQ(streams.multiplexes, count);
    // The note counts the multiplexes left without a file: here count - 2 of count.
    EXPECT_EQ(streams.note, "receiver: " + std::to_string(count - 2) + " of " +
                                std::to_string(count) +
                                " built-in channels carry synthetic content: their streams are "
                                "not in " +
                                folder + kHow);
    for (const receiver::Multiplex& mux : plan.multiplexes) {
        const bool has = mux.frequency_khz == 474000 || mux.frequency_khz == 570150;
        // Only the two matching multiplexes get a path. The others keep an empty source, which is
        // their built-in stream.
        EXPECT_EQ(mux.source, has ? folder + std::to_string(mux.frequency_khz) + ".ts" : "");
    }

    plan = receiver::SyntheticBroadcastPlan();
    // An empty folder argument means nothing is searched and the note stays empty.
    streams = receiver::AttachChannelStreams(&plan, "");
    EXPECT_EQ(streams.found, 0u);
    EXPECT_EQ(streams.note, "") << "no folder: nothing looked for, nothing to say";
    std::filesystem::remove_all(folder);
}

// ------------------------------------------------------------ made by ffmpeg

std::vector<uint8_t> ReadBytes(const std::string& path) {
    // The whole file is read as bytes. A file that cannot be opened gives an empty vector, since
    // the two iterators meet at once.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 27 MHz PCR of a packet that carries one.
bool Pcr(const uint8_t* packet, uint64_t* pcr) {
    // Byte 3's 0x20 bit says an adaptation field is present, byte 4 is its length and must cover
    // the flags plus six PCR bytes, and flag 0x10 in byte 5 marks a PCR.
    if ((packet[3] & 0x20) == 0 || packet[4] < 7 || (packet[5] & 0x10) == 0) return false;
    // The 33-bit base spans bytes 6 to 10 and ends in the top bit of byte 10. The 9-bit extension
    // is byte 10's low bit followed by byte 11.
    const uint64_t base = uint64_t{packet[6]} << 25 | uint64_t{packet[7]} << 17 |
                          uint64_t{packet[8]} << 9 | uint64_t{packet[9]} << 1 | packet[10] >> 7;
    const uint64_t extension = (packet[10] & 0x01) << 8 | packet[11];
    *pcr = base * 300 + extension;
    return true;
}

class MadeChannels : public ::testing::Test {
  protected:
    void SetUp() override {
        // When the default plan found no files, every test in this fixture is skipped.
        if (receiver::DefaultPlanChannelStreams().found == 0)
            GTEST_SKIP() << "no channel streams: ffmpeg was missing when the build ran";
    }
};

TEST_F(MadeChannels, CarryTheChannelsServiceAtItsBitRate) {
    for (const receiver::Multiplex& mux : receiver::DefaultBroadcastPlan()->multiplexes) {
        if (mux.source.empty()) continue;
        SCOPED_TRACE(mux.source);
        const receiver::ServiceLayout layout = receiver::LayoutOf(mux);
        // The layout must hold exactly one video stream followed by one audio stream.
        ASSERT_EQ(layout.streams.size(), 2u);
        const uint16_t video = layout.streams[0].pid;
        const uint16_t audio = layout.streams[1].pid;
        const std::vector<uint8_t> stream = ReadBytes(mux.source);
        ASSERT_EQ(stream.size() % kPacket, 0u);
        // Playing time at the multiplex's rate: for example, 3,000,000 bytes at 8,000,000 bit/s is
        // 3 seconds.
        const double seconds = static_cast<double>(stream.size() * 8) / mux.bit_rate;
        EXPECT_GT(seconds, 1.0);
        EXPECT_LT(seconds, 5.0) << "a few seconds, looped";

        // This gathers the PAT, SDT and PMT sections, and only the first of each is read below.
        auto sections = GatherSections(stream, {0x0000, 0x0011, layout.pmt_pid});
        ASSERT_FALSE(sections[0x0000].empty());
        ASSERT_FALSE(sections[0x0011].empty());
        ASSERT_FALSE(sections[layout.pmt_pid].empty());
        const Pat pat = ReadPat(sections[0x0000][0]);
        EXPECT_EQ(pat.transport_stream_id, layout.transport_stream_id);
        EXPECT_EQ(pat.programs,
                  (std::map<uint16_t, uint16_t>{{layout.service_id, layout.pmt_pid}}));
        const Pmt pmt = ReadPmt(sections[layout.pmt_pid][0]);
        EXPECT_EQ(pmt.program_number, layout.service_id);
        EXPECT_EQ(pmt.pcr_pid, video);
        ASSERT_EQ(pmt.streams.size(), 2u);
        EXPECT_EQ(pmt.streams[0], (std::pair<uint8_t, uint16_t>{0x02, video})) << "MPEG-2 video";
        EXPECT_EQ(pmt.streams[1].second, audio);
        EXPECT_TRUE(pmt.streams[1].first == 0x03 || pmt.streams[1].first == 0x04) << "MPEG audio";
        const Sdt sdt = ReadSdt(sections[0x0011][0]);
        EXPECT_EQ(sdt.transport_stream_id, layout.transport_stream_id);
        EXPECT_EQ(sdt.original_network_id, layout.original_network_id);
        ASSERT_EQ(sdt.services.size(), 1u);
        EXPECT_EQ(sdt.services[0].service_id, layout.service_id);
        EXPECT_EQ(sdt.services[0].name, mux.content.name);
        // Channel files carry this provider name, whereas the built-in stream's SDT leaves it
        // empty.
        EXPECT_EQ(sdt.services[0].provider, "Simulated Air");

        // Muxed at the multiplex's rate: the clock advances with the packets.
        uint64_t first_pcr = 0, last_pcr = 0, first_at = 0, last_at = 0;
        bool seen = false;
        // This walks whole packets and keeps only the first and last video packets that carry a
        // PCR, with their indices.
        for (size_t at = 0; at < stream.size() / kPacket; ++at) {
            uint64_t pcr = 0;
            if (ReadHeader(&stream[at * kPacket]).pid != video || !Pcr(&stream[at * kPacket], &pcr))
                continue;
            if (!seen) {
                first_pcr = pcr;
                first_at = at;
                seen = true;
            }
            last_pcr = pcr;
            last_at = at;
        }
        ASSERT_TRUE(seen);
        ASSERT_GT(last_at, first_at);
        // Clock time is the PCR span at 27 MHz; air time is the packet span at the bit rate. Their
        // ratio must stay within half a percent of 1.
        const double clock_seconds = static_cast<double>(last_pcr - first_pcr) / 27e6;
        const double air_seconds =
            static_cast<double>((last_at - first_at) * kPacket * 8) / mux.bit_rate;
        EXPECT_NEAR(clock_seconds / air_seconds, 1.0, 0.005);
    }
}

// A unit on the built-in air sends 474 MHz's file, from the packet on the air
// when it began to decode.
TEST_F(MadeChannels, ABuiltInUnitPlaysItsChannelsFile) {
    UnitSetup setup;
    // This is a copy of the default plan, with the channel files it found already set as sources.
    setup.plan = *receiver::DefaultBroadcastPlan();
    StreamUnit stream(setup);
    const receiver::Multiplex& mux = stream.mux(0);
    ASSERT_EQ(mux.frequency_khz, 474000u);
    if (mux.source.empty()) GTEST_SKIP() << "474 MHz has no channel stream";
    const std::vector<uint8_t> file = ReadBytes(mux.source);

    StreamReader reader(stream.port(), {});
    stream.Lock(mux);
    stream.PassAll();
    reader.Start();
    stream.port().RunUntil(receiver::kDetectSettleNs + 100 * kMs);
    // This is the index of the packet on the air when decoding began. The reader's bytes must
    // match the file from that offset on.
    const uint64_t first = receiver::PacketsAiredBy(receiver::kDetectSettleNs, mux.bit_rate);
    ASSERT_GT(reader.bytes().size(), 1000 * kPacket);
    // This checks that the read has not gone past the end of the file into a second pass, so a
    // straight comparison with the file holds.
    ASSERT_LE(first * kPacket + reader.bytes().size(), file.size()) << "still in the first pass";
    EXPECT_TRUE(std::equal(reader.bytes().begin(), reader.bytes().end(),
                           file.begin() + static_cast<std::ptrdiff_t>(first * kPacket)));
}

}  // namespace
}  // namespace receiver_test
