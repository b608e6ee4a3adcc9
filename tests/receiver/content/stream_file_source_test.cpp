// A multiplex that plays a transport-stream file: bad files refused with the
// file and its first bad packet named, the file's packets sent as they are and
// recorded as sent, and the loop spliced as a playout would splice it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"
#include "receiver/content/file_source.h"
#include "receiver/chips/receive_chain.h"
#include "receiver/ts/transport_file.h"
#include "tests/receiver/stream_unit.h"
#include "tests/receiver/content/ts_files.h"
#include "tests/receiver/content/ts_reading.h"

namespace receiver_test {
namespace {

constexpr uint64_t kLockAt = receiver::kDetectSettleNs;
// The packet on the air when a unit locked at 0 begins to decode at 10,000 a second.
constexpr uint64_t kFirstOnTheAir = kLockAt * kAlphaPacketsPerSecond / (1000 * kMs);

// Each packet is on PID 0x100 with the same shape, and the counter is taken from its index.
std::vector<uint8_t> GoodPackets(size_t count) {
    std::vector<PacketShape> shapes;
    for (size_t i = 0; i < count; ++i)
        shapes.push_back({0x100, static_cast<uint8_t>(i), true, false, false, 0});
    return MakeFile(shapes);
}

std::vector<uint8_t> With(std::vector<uint8_t> bytes, size_t at, uint8_t value) {
    // The copy is changed and returned, and the input stays as it was.
    bytes[at] = value;
    return bytes;
}

std::vector<uint8_t> Plus(std::vector<uint8_t> bytes, size_t extra) {
    // The padding is made of 0x47 bytes, so a partial packet starts with a good sync byte and only
    // its length is wrong.
    bytes.insert(bytes.end(), extra, 0x47);
    return bytes;
}

receiver::BroadcastPlan PlanPlaying(const std::string& path) {
    // One multiplex at the alpha frequency with no listed PIDs. An empty path leaves the built-in
    // stream in place.
    receiver::BroadcastPlan plan{0,
                                 {StreamMultiplex(kAlphaKhz, kAlphaPacketsPerSecond, "Clip", {})}};
    plan.multiplexes[0].source = path;
    return plan;
}

// ------------------------------------------------------------------ refusals

struct BadFile {
    const char* name;
    // When written is false no file is made at all. why is the text expected after the path.
    bool written;
    std::vector<uint8_t> bytes;
    const char* why;
};

class BadFiles : public ::testing::TestWithParam<BadFile> {
  protected:
    std::string Name() const { return std::string("bad_") + GetParam().name + ".ts"; }
    std::string Path() const { return test_support::ScratchDir() + Name(); }
    void SetUp() override {
        // A leftover file is removed first so that the Missing case really finds nothing.
        std::remove(Path().c_str());
        if (GetParam().written) WriteTempFile(Name(), GetParam().bytes);
    }
    void TearDown() override { std::remove(Path().c_str()); }
    std::string Expected() const { return "transport stream " + Path() + ": " + GetParam().why; }
};

template <typename Load>
std::string Refusal(Load load) {
    try {
        load();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "accepted";
}

// The same words whether the file is opened alone, named in a plan file (by a
// path taken from the plan's folder) or in a plan built in code.
TEST_P(BadFiles, AreRefusedNamingTheFileAndTheFirstBadPacket) {
    EXPECT_EQ(Refusal([&] { receiver::TransportFile::Open(Path()); }), Expected());

    const std::string plan_path = test_support::ScratchDir() + "bad_file_plan.json";
    nlohmann::json plan = receiver::BroadcastPlanToJson(PlanPlaying(""));
    // The source is a bare name, resolved from the plan file's folder, which is the scratch
    // directory where the file lies.
    plan["multiplexes"][0]["source"] = Name();
    std::ofstream(plan_path) << plan.dump();
    EXPECT_EQ(Refusal([&] { receiver::LoadBroadcastPlanFile(plan_path); }),
              plan_path + ": broadcast plan: multiplexes[0].source: " + Expected());
    std::remove(plan_path.c_str());

    receiver::ReceiverOptions options;
    options.plan = std::make_shared<const receiver::BroadcastPlan>(PlanPlaying(Path()));
    EXPECT_EQ(Refusal([&] { receiver::Receiver::Create(options); }),
              "broadcast plan: multiplexes[0].source: " + Expected());
}

INSTANTIATE_TEST_SUITE_P(
    TransportFile, BadFiles,
    ::testing::Values(
        BadFile{"Missing", false, {}, "cannot read (No such file or directory)"},
        BadFile{"Empty", true, {}, "empty file"},
        BadFile{"NoSyncInPacket3", true, With(GoodPackets(5), 3 * 188, 0x00),
                "packet 3 (byte 564) does not start with the sync byte 0x47 (found 0x00)"},
        BadFile{"NotWholePackets", true, Plus(GoodPackets(5), 60),
                "1000 bytes are not whole 188-byte packets: packet 5 (byte 940) has 60"},
        BadFile{"ShorterThanAPacket", true, Plus({}, 100),
                "100 bytes are not whole 188-byte packets: packet 0 (byte 0) has 100"},
        // The bad sync byte comes first in the file, so it is the one named.
        BadFile{"NoSyncAndNotWhole", true, With(Plus(GoodPackets(5), 60), 188, 0x48),
                "packet 1 (byte 188) does not start with the sync byte 0x47 (found 0x48)"}),
    [](const auto& info) { return info.param.name; });

TEST(FileSourcePlan, ARelativeSourceIsTakenFromThePlansFolder) {
    const std::string clip = WriteTempFile("relative_clip.ts", GoodPackets(3));
    const std::string plan_path = test_support::ScratchDir() + "relative_plan.json";
    nlohmann::json plan = receiver::BroadcastPlanToJson(PlanPlaying(""));
    plan["multiplexes"][0]["source"] = "relative_clip.ts";
    std::ofstream(plan_path) << plan.dump();
    // The loaded source becomes the full path that WriteTempFile returned.
    EXPECT_EQ(receiver::LoadBroadcastPlanFile(plan_path).multiplexes[0].source, clip);
    // Text read with a folder takes its paths from there.
    EXPECT_EQ(Refusal([&] { receiver::ParseBroadcastPlan(plan.dump(), "/nonexistent"); }),
              "broadcast plan: multiplexes[0].source: transport stream "
              "/nonexistent/relative_clip.ts: cannot read (No such file or directory)");
    std::remove(plan_path.c_str());
}

// ------------------------------------------------------------------ playing

// Two PIDs and null packets; the second PID's first packet has no payload and
// its second carries the PCR.
const std::vector<PacketShape> kLoopFile = {
    {0x100, 5, true, false, false, 1}, {0x101, 9, false, true, false, 2},
    {0x101, 10, true, true, true, 3},  {0x1FFF, 0, true, false, false, 4},
    {0x100, 6, true, false, false, 5}, {0x101, 11, true, false, false, 6},
    {0x100, 7, true, false, false, 7},
};
// This is the index in kLoopFile of the packet that carries the PCR.
constexpr size_t kPcrPacket = 2;

// Every PID but the null one counts on: one more for a packet with payload,
// the same again for one without.
void ExpectCountersRunOn(const std::vector<uint8_t>& stream) {
    std::map<uint16_t, uint8_t> last;
    for (size_t at = 0; at + kPacket <= stream.size(); at += kPacket) {
        const TsHeader header = ReadHeader(&stream[at]);
        if (header.pid == 0x1FFF) continue;
        auto it = last.find(header.pid);
        if (it != last.end()) {
            // Bit 0x01 of the two-bit adaptation field control is payload-present. So 15 is
            // followed by 0 with a payload, and 9 by 9 without one.
            const uint8_t expected = (header.adaptation & 0x01) != 0
                                         ? static_cast<uint8_t>((it->second + 1) & 0x0F)
                                         : it->second;
            ASSERT_EQ(header.counter, expected) << "packet " << at / kPacket;
        }
        last[header.pid] = header.counter;
    }
}

bool MarksDiscontinuity(const uint8_t* packet) {
    // The packet must have an adaptation field of non-zero length, and the top bit of its flags,
    // the discontinuity_indicator, must be set.
    return (packet[3] & 0x20) != 0 && packet[4] > 0 && (packet[5] & 0x80) != 0;
}

class FileStream : public ::testing::Test {
  protected:
    // The bytes are kept for comparison, written to a file and played by a new unit locked to its
    // multiplex. The reader is made here but not started.
    void Play(const std::string& name, const std::vector<uint8_t>& bytes) {
        file = bytes;
        UnitSetup setup;
        setup.plan = PlanPlaying(WriteTempFile(name, bytes));
        stream = std::make_unique<StreamUnit>(setup);
        reader = std::make_unique<StreamReader>(stream->port(), StreamReader::Options{});
        stream->Lock(stream->mux(0));
        stream->PassAll();
    }

    std::vector<uint8_t> file;
    std::unique_ptr<StreamUnit> stream;
    std::unique_ptr<StreamReader> reader;
};

TEST_F(FileStream, TheFilesPacketsGoOutAsTheyAreAndTheRecordKeepsThem) {
    std::vector<PacketShape> shapes;
    for (size_t i = 0; i < 2000; ++i) {
        // Every fifth packet is null and the others cycle through PIDs 0x100 to 0x103. Every
        // fiftieth packet sets the same two flags as kLoopFile's PCR packet.
        const uint16_t pid = i % 5 == 4 ? 0x1FFF : static_cast<uint16_t>(0x100 + i % 5);
        shapes.push_back({pid, static_cast<uint8_t>(i / 5), true, i % 50 == 0, i % 50 == 0,
                          static_cast<uint8_t>(i % 251)});
    }
    Play("record_clip.ts", MakeFile(shapes));
    stream->unit().RecordStream(true);
    reader->Start();
    stream->port().RunUntil(kLockAt + 100 * kMs);

    const receiver::StreamView view = stream->unit().Stream();
    // 100 ms at 10,000 packets a second is 1000 packets.
    EXPECT_EQ(view.counters.produced, 1000u);
    ASSERT_GT(reader->bytes().size(), 900 * kPacket);
    EXPECT_TRUE(std::equal(reader->bytes().begin(), reader->bytes().end(),
                           file.begin() + kFirstOnTheAir * kPacket))
        << "the packet on the air when decoding began, and on from it";
    // What the unit recorded must equal what the reader received.
    EXPECT_EQ(view.recorded, reader->bytes());
}

TEST_F(FileStream, LoopsWithCountersRunningOnAndANewTimeBaseMarkedOnTheClocksPid) {
    Play("loop_clip.ts", MakeFile(kLoopFile));
    reader->Start();
    stream->port().RunUntil(kLockAt + 30 * kMs);  // 300 packets, some 43 passes
    const std::vector<uint8_t>& got = reader->bytes();
    ASSERT_GT(got.size(), 250 * kPacket);

    ExpectCountersRunOn(got);
    for (size_t i = 0; i + 1 <= got.size() / kPacket; ++i) {
        // The file repeats, so on-air packet i is file packet (kFirstOnTheAir + i) modulo 7.
        const uint64_t index = (kFirstOnTheAir + i) % kLoopFile.size();
        const uint8_t* packet = &got[i * kPacket];
        const uint8_t* original = &file[index * kPacket];
        SCOPED_TRACE(testing::Message() << "packet " << i << ", file packet " << index);
        // Each copy of the PCR packet carries the mark, and no other packet does.
        EXPECT_EQ(MarksDiscontinuity(packet), index == kPcrPacket) << "every pass is a later one";
        // Only the counter and the discontinuity_indicator change.
        EXPECT_TRUE(std::equal(packet, packet + 3, original));
        // The top nibble of byte 3 holds scrambling and adaptation control; only the counter
        // nibble below it may differ.
        EXPECT_EQ(packet[3] & 0xF0, original[3] & 0xF0);
        // Every bit of byte 5 except the top one must match.
        EXPECT_EQ(packet[5] & 0x7F, original[5] & 0x7F);
        EXPECT_TRUE(std::equal(packet + 6, packet + kPacket, original + 6));
        if (index == 3) {
            EXPECT_EQ(packet[3], original[3]) << "null packets keep their counters";
        }
    }
}

TEST(FileSource, TheFirstPassIsTheFileAsItIsAndSixteenPassesComeRound) {
    const std::vector<uint8_t> bytes = MakeFile(kLoopFile);
    const receiver::FileSource source(
        receiver::TransportFile::Open(WriteTempFile("passes_clip.ts", bytes)));
    const size_t n = kLoopFile.size();
    EXPECT_EQ(source.CounterStep(0x100), 3);  // 5, 6, 7, then 8
    EXPECT_EQ(source.CounterStep(0x101), 2);  // 11 again, then 12
    // The new time base starts at one file packet only, the one with the PCR.
    EXPECT_EQ(source.TimeBaseStarts(), (std::vector<uint64_t>{kPcrPacket}));

    std::vector<uint8_t> pass(n * kPacket);
    // Pass 0 is the file byte for byte.
    source.Write(0, n, pass.data());
    EXPECT_EQ(pass, bytes);

    // Seventeen passes are written so that pass 16 exists.
    std::vector<uint8_t> stream(17 * n * kPacket);
    source.Write(0, 17 * n, stream.data());
    ExpectCountersRunOn(stream);
    for (size_t i = 0; i < n; ++i) {
        // Pass 16: the counters are the file's again; the mark stays.
        const uint8_t* packet = &stream[(16 * n + i) * kPacket];
        // For 0x100 the step is 3 and 16 × 3 = 48, a multiple of 16. For 0x101 it is 16 × 2 = 32.
        // So each counter lands back on the file's value.
        EXPECT_EQ(packet[3], bytes[i * kPacket + 3]) << i;
        EXPECT_EQ(MarksDiscontinuity(packet), i == kPcrPacket) << i;
    }
}

// A file checked when the unit was made but spoilt before it is played: the
// multiplex carries its built-in stream, and stderr says why.
TEST(FileSourcePlan, AFileSpoiltAfterTheCheckGivesWayToTheBuiltInStream) {
    UnitSetup setup;
    setup.plan = PlanPlaying(WriteTempFile("spoilt_clip.ts", GoodPackets(10)));
    StreamUnit stream(setup);
    const std::string path = setup.plan.multiplexes[0].source;
    // The file is rewritten after the unit was made, now holding 10 × 188 + 7 = 1887 bytes.
    WriteTempFile("spoilt_clip.ts", Plus(GoodPackets(10), 7));

    ::testing::internal::CaptureStderr();
    StreamReader reader(stream.port(), {});
    stream.Lock(stream.mux(0));
    stream.PassAll();
    reader.Start();
    stream.port().RunUntil(kLockAt + 50 * kMs);
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(said, "receiver: transport stream " + path +
                        ": 1887 bytes are not whole 188-byte packets: packet 10 (byte 1880) has "
                        "7; playing the built-in stream instead\n");
    // 50 ms at 10,000 a second is about 500 packets, so this built-in run from the same first
    // packet covers everything the reader can hold.
    const std::vector<uint8_t> air = AirPackets(stream.mux(0), kFirstOnTheAir, 500);
    ASSERT_FALSE(reader.bytes().empty());
    EXPECT_TRUE(std::equal(reader.bytes().begin(), reader.bytes().end(), air.begin()));
}

}  // namespace
}  // namespace receiver_test
