// The stream leaves the bridge while a multiplex decodes, at the multiplex's
// rate, in whole USB packets, and stops or changes with the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "receiver/chips/receive_chain.h"
#include "receiver/content/transport_source.h"
#include "tests/receiver/content/ts_reading.h"
#include "tests/receiver/stream_unit.h"

namespace receiver_test {
namespace {

// A test that locks at time 0 decodes from kLockAt on, so runs that end at kLockAt plus some time
// decode for exactly that time.
constexpr uint64_t kLockAt = receiver::kDetectSettleNs;  // locked at 0, decodes from here
// Alpha's first packet taken in: the one on the air when it began to decode.
constexpr uint64_t kAlphaFirst = kLockAt * kAlphaPacketsPerSecond / (1000 * kMs);

// The reader is declared after the stream, so it is built after it and can take the stream's port
// in its initializer. Swapping the two fields would hand it a port that does not exist yet.
class StreamFlow : public ::testing::Test {
  protected:
    StreamUnit stream;
    StreamReader reader{stream.port(), {}};
};

// The reader is started before anything is tuned, so its reads are already waiting when the lock
// comes. That shows the stream is held back by decoding, not by a lack of reads.
TEST_F(StreamFlow, FlowsOnlyOnceTheMultiplexDecodes) {
    stream.PassAll();
    reader.Start();
    stream.port().RunFor(100 * kMs);
    EXPECT_TRUE(reader.completed().empty()) << "nothing is tuned";
    EXPECT_EQ(stream.unit().Stream().counters.produced, 0u);
    // With nothing to deliver, a waiting read arms no wake.
    EXPECT_FALSE(stream.StreamWakeArmed());

    // The time is taken before the lock because decoding starts kLockAt after this moment, not
    // after time 0.
    const uint64_t locked = stream.port().NowNs();
    stream.Lock(stream.mux(0));
    EXPECT_TRUE(stream.unit().Stream().multiplex.has_value());
    EXPECT_FALSE(stream.unit().Stream().producing);
    // One nanosecond before decoding starts, nothing may have been produced.
    stream.port().RunUntil(locked + kLockAt - 1);
    EXPECT_TRUE(reader.completed().empty()) << "still settling";
    EXPECT_EQ(stream.unit().Stream().counters.produced, 0u);

    stream.port().RunUntil(locked + kLockAt + 50 * kMs);
    const receiver::StreamView view = stream.unit().Stream();
    EXPECT_TRUE(view.producing);
    // 50 ms × 10,000 packets a second = 500 packets, all of which the open filter passes.
    EXPECT_EQ(view.counters.produced, 500u);  // 50 ms at 10,000 packets a second
    EXPECT_EQ(view.counters.passed, 500u);
    EXPECT_FALSE(reader.completed().empty());
    // What came is the air's stream from the packet then on the air.
    const uint64_t first = (locked + kLockAt) * kAlphaPacketsPerSecond / (1000 * kMs);
    const std::vector<uint8_t> air = AirPackets(stream.mux(0), first, 500);
    // This bound keeps std::equal from reading past the 500 air packets. The reader holds at most
    // what was produced, less what still sits in the FIFO or an unfinished read.
    ASSERT_LE(reader.bytes().size(), air.size());
    EXPECT_TRUE(std::equal(reader.bytes().begin(), reader.bytes().end(), air.begin()));
}

// bit_rate is the plan's setting, and packets_per_second is bit_rate over 188 × 8 bits. For
// example, 4,812,800 / 1,504 = 3,200.
struct RateCase {
    uint32_t bit_rate;
    uint64_t packets_per_second;
};

TEST(StreamRate, AVirtualSecondCarriesThePlansBitRate) {
    // The lowest, a usual and the highest rate on the air.
    for (const RateCase c :
         {RateCase{4812800, 3200}, RateCase{20791296, 13824}, RateCase{32486400, 21600}}) {
        SCOPED_TRACE(c.bit_rate);
        UnitSetup setup;
        setup.plan.multiplexes.resize(1);
        setup.plan.multiplexes[0].bit_rate = c.bit_rate;
        StreamUnit stream(setup);
        StreamReader reader(stream.port(), {});
        stream.Lock(stream.mux(0));
        stream.PassAll();
        reader.Start();
        // The lock is at time 0, so this is exactly one second of decoding.
        stream.port().RunUntil(kLockAt + 1000 * kMs);
        const receiver::StreamView view = stream.unit().Stream();
        EXPECT_EQ(view.counters.produced, c.packets_per_second);
        EXPECT_EQ(view.counters.dropped, 0u);
        // All of it went out but what the FIFO and the read being filled hold.
        const uint64_t sent = reader.bytes().size();
        // Nothing can go out beyond what was produced.
        EXPECT_LE(sent, c.packets_per_second * kPacket);
        // Whatever has not gone out must sit in the FIFO or in the one 4,096-byte read still being
        // filled.
        EXPECT_GT(sent + 4096 + view.fifo_bytes, c.packets_per_second * kPacket);
        EXPECT_EQ(view.counters.delivered_bytes, sent);
    }
}

// length is the read's size. delivered is what it completes with. packets_needed counts 188-byte
// packets from the start of decoding.
struct ReadCase {
    uint32_t length;
    size_t delivered;
    uint64_t packets_needed;  // after the lock, at one every 0.1 ms
};

TEST(StreamReads, AReadCompletesWithWholeUsbPacketsOnceTheyAreThere) {
    // 4,096 needs 22 packets (22 × 188 = 4,136, while 21 give only 3,948). 1,000 and 512 complete
    // with one 512-byte USB packet once 3 packets (564 bytes) are there. 100 completes with a
    // single packet.
    for (const ReadCase c : {ReadCase{4096, 4096, 22}, ReadCase{1000, 512, 3},
                             ReadCase{512, 512, 3}, ReadCase{100, 100, 1}}) {
        SCOPED_TRACE(c.length);
        StreamUnit stream;
        stream.Lock(stream.mux(0));
        stream.PassAll();
        const uint64_t id = stream.port().SubmitIn(kRomStreamEndpoint, c.length);
        // One nanosecond before the last needed packet arrives, the read must still be pending.
        stream.port().RunUntil(kLockAt + c.packets_needed * 100 * kUs - 1);
        EXPECT_FALSE(stream.port().Result(id).has_value());
        stream.port().RunUntil(kLockAt + c.packets_needed * 100 * kUs);
        auto result = stream.port().Result(id);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->in_data.size(), c.delivered);
    }
}

// No read is started, so everything passed piles up in the FIFO until it holds 43 packets.
TEST_F(StreamFlow, LosingTheLockStopsTheStreamAndEmptiesTheFifo) {
    stream.Lock(stream.mux(0));
    stream.PassAll();
    stream.port().RunUntil(kLockAt + 20 * kMs);  // 200 packets; the FIFO holds 43
    EXPECT_EQ(stream.unit().Stream().fifo_bytes, 43 * kPacket);

    // Writing 0x00 to register 0x02 holds the demodulator in soft reset. Losing the lock this way
    // must clear the multiplex at once.
    stream.bench().DemodWrite(0x02, 0x00);  // held in soft reset
    receiver::StreamView view = stream.unit().Stream();
    EXPECT_FALSE(view.multiplex.has_value());
    EXPECT_EQ(view.fifo_bytes, 0u);
    // The flushed counter counts the 43 packets thrown away from the FIFO.
    EXPECT_EQ(view.counters.flushed, 43u);
    // This snapshot lets the test show that no packet is produced while the reset lasts.
    const uint64_t produced = view.counters.produced;

    reader.Start();
    stream.port().RunFor(500 * kMs);
    EXPECT_TRUE(reader.completed().empty());
    EXPECT_EQ(stream.unit().Stream().counters.produced, produced);
    // No read can complete, so none arms a wake, even though the reader is waiting.
    EXPECT_FALSE(stream.StreamWakeArmed());

    // Out of reset it settles again, and the stream takes up from the packet
    // then on the air.
    const uint64_t released = stream.port().NowNs();
    // Releasing the reset starts the settle again, so decoding resumes kLockAt after the release.
    stream.bench().DemodWrite(0x02, 0x01);
    stream.port().RunUntil(released + kLockAt + 10 * kMs);
    const uint64_t first = (released + kLockAt) * kAlphaPacketsPerSecond / (1000 * kMs);
    const std::vector<uint8_t> air = AirPackets(stream.mux(0), first, 100);
    ASSERT_FALSE(reader.bytes().empty());
    // The FIFO was emptied at the reset, so the reader's very first bytes are the air's packets
    // from the new start of decoding.
    EXPECT_TRUE(std::equal(reader.bytes().begin(), reader.bytes().end(), air.begin()));
}

TEST_F(StreamFlow, ARetuneBringsTheOtherMultiplexsStream) {
    stream.Lock(stream.mux(0));
    stream.PassAll();
    reader.Start();
    stream.port().RunUntil(kLockAt + 100 * kMs);
    // This is how much had been delivered when the retune came. It is used below to bound where
    // Alpha's part ends.
    const size_t before = reader.bytes().size();
    ASSERT_GT(before, 0u);

    const uint64_t retuned = stream.port().NowNs();
    stream.Lock(stream.mux(1));
    // The run covers Beta's settle plus 500 ms of its stream.
    stream.port().RunFor(kLockAt + 500 * kMs);

    // Alpha's packets up to the retune (the read then being filled finishes
    // with what had gone out into it), then Beta's from the packet on the air
    // when it began to decode.
    const std::vector<uint8_t>& bytes = reader.bytes();
    // packets is the whole number of packets received. It caps both air sequences, so neither
    // comparison can run short.
    const size_t packets = bytes.size() / kPacket;
    const std::vector<uint8_t> alpha = AirPackets(stream.mux(0), kAlphaFirst, packets);
    size_t alpha_packets = 0;
    // This counts the leading packets that match Alpha's air stream from kAlphaFirst. The first
    // packet that does not match marks the switch to Beta.
    while (alpha_packets < packets && std::equal(bytes.begin() + alpha_packets * kPacket,
                                                 bytes.begin() + (alpha_packets + 1) * kPacket,
                                                 alpha.begin() + alpha_packets * kPacket))
        ++alpha_packets;
    EXPECT_GE(alpha_packets * kPacket, before);
    // Alpha's part may run past the bytes seen at the retune by less than one 4,096-byte read, the
    // one being filled then.
    EXPECT_LT(alpha_packets * kPacket, before + 4096);

    const uint64_t beta_first = (retuned + kLockAt) * kBetaPacketsPerSecond / (1000 * kMs);
    const std::vector<uint8_t> beta = AirPackets(stream.mux(1), beta_first, packets);
    // The cast gives the iterator arithmetic a signed offset.
    const std::vector<uint8_t> after(bytes.begin() + static_cast<long>(alpha_packets * kPacket),
                                     bytes.end());
    ASSERT_GT(after.size(), 100 * kPacket);
    EXPECT_TRUE(std::equal(after.begin(), after.end(), beta.begin()));
    auto sections = GatherSections(after, {0x0000});
    ASSERT_FALSE(sections[0x0000].empty());
    // The PAT found in the part after the switch must carry transport_stream_id 4900.
    EXPECT_EQ(ReadPat(sections[0x0000][0]).transport_stream_id, 4900);
}

TEST_F(StreamFlow, TheRecordHoldsEveryByteDeliveredAndTheReadsThatCarriedThem) {
    stream.Lock(stream.mux(0));
    stream.PassAll();
    stream.unit().RecordStream(true);
    reader.Start();
    stream.port().RunUntil(kLockAt + 300 * kMs);
    // Stopping the reader keeps new reads from completing between the two snapshots compared
    // below.
    reader.Stop();

    const receiver::StreamView view = stream.unit().Stream();
    EXPECT_TRUE(view.recording);
    EXPECT_EQ(view.recorded, reader.bytes());
    EXPECT_EQ(view.counters.delivered_bytes, reader.bytes().size());
    // There is one delivery per completed read, in the same order.
    ASSERT_EQ(view.deliveries.size(), reader.completed().size());
    uint64_t offset = 0;
    for (size_t i = 0; i < view.deliveries.size(); ++i) {
        EXPECT_EQ(view.deliveries[i].transfer_id, reader.completed()[i].id);
        EXPECT_EQ(view.deliveries[i].time_ns, reader.completed()[i].time_ns);
        EXPECT_EQ(view.deliveries[i].endpoint, kRomStreamEndpoint);
        // Offsets are running sums of the lengths, for example 0, 4,096, 8,192 and so on.
        EXPECT_EQ(view.deliveries[i].offset, offset);
        EXPECT_EQ(view.deliveries[i].length, 4096u);
        offset += view.deliveries[i].length;
    }
    // A withdrawn read's bytes never reached the host and are not in the record.
    EXPECT_EQ(view.counters.delivered_bytes + view.counters.withdrawn_bytes + view.fifo_bytes,
              view.counters.passed * kPacket);

    // Turning recording off also discards what was recorded.
    stream.unit().RecordStream(false);
    EXPECT_TRUE(stream.unit().Stream().recorded.empty());
}

TEST_F(StreamFlow, OnlyAReadThatCanCompleteWakesTheUnit) {
    stream.Lock(stream.mux(0));
    // The multiplex is locked, but with no read waiting there is nothing to wake for.
    EXPECT_FALSE(stream.StreamWakeArmed()) << "no read waits";
    stream.port().RunFor(kLockAt + 10 * kMs);
    // The read is submitted after decoding has begun, but PassAll has not been called yet.
    const uint64_t id = stream.port().SubmitIn(kRomStreamEndpoint, 4096);
    EXPECT_FALSE(stream.StreamWakeArmed()) << "the filter passes nothing yet";
    stream.PassAll();
    // Opening the filter makes the waiting read able to complete, and that alone arms the wake.
    EXPECT_TRUE(stream.StreamWakeArmed());
    // The single pending event is that wake.
    EXPECT_EQ(stream.port().PendingEvents(), 1u);
    stream.port().RunFor(100 * kMs);
    EXPECT_TRUE(stream.port().Result(id).has_value());
    // Once the read has completed and none waits, the wake is disarmed.
    EXPECT_FALSE(stream.StreamWakeArmed());
}

TEST(StreamEndpoints, OnlyTheFirmwaresStreamEndpointsOfTheSpeedTakeReads) {
    Bench bench;  // variant 1, high speed, cold
    // Before the firmware boots, the bulk endpoint does not respond at all.
    const uint64_t cold = bench.port().SubmitIn(0x86, 4096);
    ASSERT_TRUE(bench.port().Result(cold).has_value());
    EXPECT_EQ(bench.port().Result(cold)->status, host::usb::TransferStatus::NotResponding);

    bench.BootFirmware();
    const uint64_t bulk_86 = bench.port().SubmitIn(0x86, 4096);
    const uint64_t bulk_88 = bench.port().SubmitIn(0x88, 4096);
    // The isochronous endpoint 0x87 does not take reads at this high speed, unlike at full speed
    // in the isochronous tests.
    const uint64_t isochronous = bench.port().SubmitIsochronousIn(0x87, 8, 1020);
    bench.port().RunFor(100 * kMs);
    EXPECT_FALSE(bench.port().Result(bulk_86).has_value());  // waiting for a stream
    EXPECT_FALSE(bench.port().Result(bulk_88).has_value());
    ASSERT_TRUE(bench.port().Result(isochronous).has_value());
    EXPECT_EQ(bench.port().Result(isochronous)->status, host::usb::TransferStatus::NotResponding);
    // The two bulk reads wait, and the refused isochronous read is not counted.
    EXPECT_EQ(bench.unit().Stream().reads_waiting, 2u);
}

}  // namespace
}  // namespace receiver_test
