// What the PID filter lets into the FIFO, and what a full FIFO does with the
// rest.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "receiver/chips/receive_chain.h"
#include "tests/receiver/content/ts_reading.h"
#include "tests/receiver/stream_unit.h"

namespace receiver_test {
namespace {

// Packets flow once detection has settled.
constexpr uint64_t kLockAt = receiver::kDetectSettleNs;
// Index of the first air packet after lock: the air's packets counted over the settle time.
constexpr uint64_t kAlphaFirst = kLockAt * kAlphaPacketsPerSecond / (1000 * kMs);

// One setup: a test name, the commands applied before reading starts, and the PIDs expected out.
struct FilterCase {
    const char* name;
    std::function<void(StreamUnit&)> program;
    std::set<uint16_t> passed;  // PIDs that come through
};

class StreamFilter : public ::testing::TestWithParam<FilterCase> {};

TEST_P(StreamFilter, PassesWhatItsTableSays) {
    StreamUnit stream;
    StreamReader reader(stream.port(), {});
    stream.Lock(stream.mux(0));
    // The filter goes on after lock and before the reader starts.
    GetParam().program(stream);
    reader.Start();
    stream.port().RunUntil(kLockAt + 1000 * kMs);

    // Exactly the expected PIDs appear, none missing and none extra.
    const std::vector<uint16_t> pids = PidsOf(reader.bytes());
    EXPECT_EQ(std::set<uint16_t>(pids.begin(), pids.end()), GetParam().passed);

    // The same second of the air, filtered here.
    const std::vector<uint8_t> air = AirPackets(stream.mux(0), kAlphaFirst, kAlphaPacketsPerSecond);
    std::vector<uint8_t> expected;
    for (size_t at = 0; at < air.size(); at += kPacket) {
        if (GetParam().passed.count(ReadHeader(&air[at]).pid) != 0)
            expected.insert(expected.end(), air.begin() + at, air.begin() + at + kPacket);
    }
    // The reader may lag the unit, so its bytes need only be a prefix of the expected ones.
    ASSERT_LE(reader.bytes().size(), expected.size());
    EXPECT_TRUE(std::equal(reader.bytes().begin(), reader.bytes().end(), expected.begin()));

    // The counters cover every packet produced in that second: passed includes packets still in
    // the FIFO, the rest were filtered, none dropped.
    const receiver::StreamCounters counters = stream.unit().Stream().counters;
    EXPECT_EQ(counters.produced, kAlphaPacketsPerSecond);
    EXPECT_EQ(counters.passed, expected.size() / kPacket);
    EXPECT_EQ(counters.filtered, counters.produced - counters.passed);
    EXPECT_EQ(counters.dropped, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, StreamFilter,
    ::testing::Values(
        FilterCase{"NoneApplied", [](StreamUnit&) {}, {}},
        FilterCase{"PassAll",
                   [](StreamUnit& s) { s.PassAll(); },
                   {0x0000, 0x0011, 0x0100, 0x0101, 0x0102, 0x1FFF}},
        FilterCase{"PassAllWithAList",
                   [](StreamUnit& s) {
                       // With the second argument true the list is ignored and all PIDs pass.
                       s.bench().SetPidFilter({0x0100, 0x0101}, true);
                   },
                   {0x0000, 0x0011, 0x0100, 0x0101, 0x0102, 0x1FFF}},
        FilterCase{
            "VideoOnly", [](StreamUnit& s) { s.bench().SetPidFilter({0x0101}, false); }, {0x0101}},
        FilterCase{"TablesAndAudio",
                   [](StreamUnit& s) {
                       // 0x0777 is listed but absent from the mux, so it adds nothing.
                       s.bench().SetPidFilter({0x0000, 0x0100, 0x0102, 0x0777}, false);
                   },
                   {0x0000, 0x0100, 0x0102}},
        FilterCase{"ListedButLoadedOnly",
                   [](StreamUnit& s) {
                       // A table without its apply command changes nothing.
                       auto taken =
                           s.bench().Exchange({0x03, 0x06, 0x00, 0x01, 0x01, 0x01, 0x20, 0x80}, 5);
                       ASSERT_TRUE(taken.has_value());
                   },
                   {}}),
    [](const auto& info) { return info.param.name; });

// A new table switches between whole packets: all before the first audio packet are video and all
// after are audio, with no late video among them.
TEST(StreamFilterChange, TakesEffectForThePacketsAfterIt) {
    StreamUnit stream;
    StreamReader reader(stream.port(), {});
    stream.Lock(stream.mux(0));
    stream.bench().SetPidFilter({0x0101}, false);
    reader.Start();
    stream.port().RunUntil(kLockAt + 500 * kMs);
    stream.bench().SetPidFilter({0x0102}, false);
    stream.port().RunUntil(kLockAt + 1000 * kMs);
    const std::vector<uint16_t> pids = PidsOf(reader.bytes());
    ASSERT_FALSE(pids.empty());
    const auto first_audio = std::find(pids.begin(), pids.end(), 0x0102);
    ASSERT_NE(first_audio, pids.end());
    EXPECT_TRUE(std::all_of(pids.begin(), first_audio, [](uint16_t pid) { return pid == 0x0101; }));
    EXPECT_TRUE(std::all_of(first_audio, pids.end(), [](uint16_t pid) { return pid == 0x0102; }));
}

TEST(StreamFifo, AFullFifoDropsWholePacketsAndCountsThem) {
    StreamUnit stream;
    stream.Lock(stream.mux(0));
    stream.PassAll();
    // 10 ms with nobody reading: 100 packets for a FIFO of 43 whole ones.
    stream.port().RunUntil(kLockAt + 10 * kMs);
    // 43 is the count of whole packets that fit in 8192 bytes; the FIFO holds no partial one, so
    // 100 - 43 = 57 are dropped.
    receiver::StreamView view = stream.unit().Stream();
    EXPECT_EQ(view.fifo_capacity, 8192u);
    EXPECT_EQ(view.fifo_bytes, 43 * kPacket);
    EXPECT_EQ(view.counters.passed, 100u);
    EXPECT_EQ(view.counters.dropped, 57u);

    // The host comes back: the 43 packets the FIFO kept, then the air from
    // the packet going out now; the ones between were lost whole.
    StreamReader reader(stream.port(), {});
    reader.Start();
    stream.port().RunUntil(kLockAt + 30 * kMs);
    // At lock + 10 ms the air is at packet kAlphaFirst + 100, so the 57 numbered 43 to 99 after
    // the first are gone.
    std::vector<uint8_t> expected = AirPackets(stream.mux(0), kAlphaFirst, 43);
    const std::vector<uint8_t> later = AirPackets(stream.mux(0), kAlphaFirst + 100, 200);
    expected.insert(expected.end(), later.begin(), later.end());
    // At least 8 * 4096 bytes must arrive, and the drop count stays at 57 once the host reads.
    ASSERT_GE(reader.bytes().size(), 8 * 4096u);
    EXPECT_TRUE(std::equal(reader.bytes().begin(), reader.bytes().end(), expected.begin()));
    EXPECT_EQ(stream.unit().Stream().counters.dropped, 57u);
}

// Two seconds with a reader running from lock: no drops, and under 512 bytes left in the FIFO.
TEST(StreamFifo, AHostThatKeepsUpLosesNothing) {
    StreamUnit stream;
    StreamReader reader(stream.port(), {});
    stream.Lock(stream.mux(0));
    stream.PassAll();
    reader.Start();
    stream.port().RunUntil(kLockAt + 2000 * kMs);
    const receiver::StreamView view = stream.unit().Stream();
    EXPECT_EQ(view.counters.dropped, 0u);
    EXPECT_LT(view.fifo_bytes, 512u);
}

}  // namespace
}  // namespace receiver_test
