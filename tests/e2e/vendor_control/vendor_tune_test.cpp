// The vendor application's tunes: id 9 tunes straight to the distance of its
// frequency and offset and always reopens the stream with the PID filter
// passing everything; id 13 stores six values and runs the tune commit.
#include <gtest/gtest.h>

#include "driver/frontend/front_end.h"
#include "tests/e2e/vendor_control/vendor_fixture.h"

namespace e2e {
namespace {

class VendorTuneTest : public VendorFixture {
  protected:
    // Each test starts from a ROM unit with the vendor filter open and an empty trace.
    void SetUp() override {
        PlugRomUnit();
        OpenVendorFilter();
        host().usb().ClearTrace();
    }

    // The length word is 24 by default; the frequency in kHz is at 4, the bandwidth at 8 and the
    // offset at 12.
    static Bytes TuneRequest(uint32_t khz, uint32_t bandwidth, uint32_t offset,
                             uint32_t word0 = 24) {
        Bytes data = VendorBuffer(VendorIdTune, word0);
        PutWord(data, 4, khz);
        PutWord(data, 8, bandwidth);
        PutWord(data, 12, offset);
        return data;
    }
    std::vector<ULONG> TuningValues() {
        DeviceContext* c = context();
        return {c->Frequency,       c->Bandwidth,    c->SymbolRate,
                c->OffsetFrequency, c->TuningValue5, c->TuningValue6};
    }
    // The stream was reopened with the PID filter passing everything.
    void ExpectReopened() {
        // The last two commands must be the pass-all filter command and then {0x06, 0x00}.
        std::vector<Bytes> commands = Commands();
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands[commands.size() - 2],
                  (Bytes{0x03, 0x06, 0x00, 0xFF, 0x01, 0x1F, 0x20, 0x81}));
        EXPECT_EQ(commands.back(), (Bytes{0x06, 0x00}));
        EXPECT_TRUE(unit().ActivePidFilter().pass_all);
        EXPECT_EQ(bridge()->Streaming, 1u);
    }
};

TEST_F(VendorTuneTest, TunesToTheDistanceOfFrequencyAndOffset) {
    // The tuner goes to the distance between frequency and offset, in either order. For example,
    // 5872000 - 5150000 = 722000, and 0 against 722000 also gives 722000. None of these lock.
    const struct {
        uint32_t khz, offset;
        ULONG tuned;
    } cases[] = {
        {722000, 0, 722000},
        {5872000, 5150000, 722000},
        {0, 722000, 722000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.khz);
        // Values 5 and 6 are preset to 99, so the expected zeros show the tune clears them.
        context()->TuningValue5 = context()->TuningValue6 = 99;
        host().usb().ClearTrace();
        ASSERT_EQ(Set(VendorIdTune, TuneRequest(c.khz, 8, c.offset)), STATUS_SUCCESS);
        EXPECT_EQ(unit().Tuner().frequency_khz, c.tuned) << "not parked after a failed tune";
        // The bandwidth, 8, is stored as the symbol rate too.
        EXPECT_EQ(TuningValues(), (std::vector<ULONG>{c.khz, 8, 8, c.offset, 0, 0}));
        EXPECT_EQ(context()->LastTuneLocked, 0);
        EXPECT_EQ(context()->SignalStatus.Locked, 0);
        ExpectReopened();
    }
}

TEST_F(VendorTuneTest, ALockedTuneSetsTheLock) {
    // kCityNewsKhz locks, and the lock shows both in LastTuneLocked and in the signal status.
    ASSERT_EQ(Set(VendorIdTune, TuneRequest(kCityNewsKhz, 8, 0)), STATUS_SUCCESS);
    EXPECT_EQ(context()->LastTuneLocked, 1);
    EXPECT_EQ(context()->SignalStatus.Locked, 1);
    EXPECT_EQ(unit().Tuner().frequency_khz, kCityNewsKhz);
    ExpectReopened();
}

TEST_F(VendorTuneTest, NoDistanceOrNoBandwidthTunesNothingButReopensTheStream) {
    // A zero distance or a zero bandwidth writes nothing to the tuner. It still clears the lock
    // and reopens the stream.
    for (const auto& request : {TuneRequest(0, 8, 0), TuneRequest(722000, 0, 0)}) {
        size_t tuner_writes = unit().Tuner().trace.size();
        context()->SignalStatus.Locked = 1;
        host().usb().ClearTrace();
        ASSERT_EQ(Set(VendorIdTune, request), STATUS_SUCCESS);
        EXPECT_EQ(unit().Tuner().trace.size(), tuner_writes);
        EXPECT_EQ(context()->SignalStatus.Locked, 0);
        ExpectReopened();
    }
}

TEST_F(VendorTuneTest, ATuneWithTheWrongLengthWordChangesNothing) {
    // A length word of 20 instead of 24 is refused before anything is stored or sent.
    ASSERT_EQ(Set(VendorIdTune, TuneRequest(722000, 8, 0, 20)), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(TuningValues(), (std::vector<ULONG>{0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(Commands().empty());
}

TEST_F(VendorTuneTest, TuningValuesAreStoredAndCommitted) {
    // Word 0 is 1, and the six values start at offset 8 in the order TuningValues() lists them.
    Bytes data = VendorBuffer(VendorIdTuningValues, 1);
    const uint32_t values[] = {474400, 8, 7560, 11, 22, 33};
    for (size_t i = 0; i < 6; ++i) PutWord(data, 8 + 4 * i, values[i]);
    ASSERT_EQ(Set(VendorIdTuningValues, &data).status, STATUS_SUCCESS);
    EXPECT_EQ(TuningValues(), (std::vector<ULONG>{474400, 8, 7560, 11, 22, 33}));
    // The commit's own rounding, and its stopped stream.
    EXPECT_EQ(context()->LastTunedFrequency, kCityNewsKhz);
    EXPECT_EQ(context()->LastTuneLocked, 1);
    EXPECT_EQ(bridge()->Streaming, 0u);

    // Word 0 = 0 is refused and leaves the stored frequency as it was.
    EXPECT_EQ(Set(VendorIdTuningValues, VendorBuffer(VendorIdTuningValues, 0)),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(context()->Frequency, 474400u);
}

}  // namespace
}  // namespace e2e
