// What the network provider reads and sets on the RF tuner and demodulator
// nodes, shared by every filter of the device; the change transaction's
// state and commit; and the template filter's own property.
#include <gtest/gtest.h>

#include "driver/filter/change_sync.h"
#include "driver/frontend/front_end.h"
#include "tests/e2e/stream/stream_fixture.h"

namespace e2e {
namespace {

// Fixture for tuning-property tests. Each test plugs a ROM unit and builds one tuner graph.
// TearDown empties graph_ before StreamFixture::TearDown runs, so the graph's pin and filter
// handles go first.
class TuningPropertiesTest : public StreamFixture {
  protected:
    void SetUp() override {
        // The unit is plugged before Build, so that Build has a device to open its graph on.
        PlugRomUnit();
        graph_ = Build();
    }
    void TearDown() override {
        graph_ = TunerGraph{};
        StreamFixture::TearDown();
    }

    // Node 0 through the antenna pin, nodes 1 and up through the transport pin.
    const host::ks::PinHandle& PinFor(ULONG node) const {
        // kRfTunerNode is the only node reached through the antenna pin; every other node number
        // goes to the transport pin.
        return node == kRfTunerNode ? graph_.antenna : graph_.transport;
    }
    // When a graph is passed, the pin comes from that graph with the same node rule as PinFor.
    // This lets a test read through a second filter of the device.
    host::ks::IoResult Get(ULONG node, const GUID& set, ULONG id, ULONG* value,
                           const TunerGraph* graph = nullptr) {
        const host::ks::PinHandle& pin =
            graph ? (node == kRfTunerNode ? graph->antenna : graph->transport) : PinFor(node);
        *value = 0xDEADBEEF;
        return pin.GetNodeProperty(node, set, id, value, sizeof(*value));
    }
    NTSTATUS Set(ULONG node, const GUID& set, ULONG id, ULONG value) {
        // Only the status is returned; the byte count of a set is not checked anywhere.
        return PinFor(node).SetNodeProperty(node, set, id, &value, sizeof(value)).status;
    }
    ULONG Read(ULONG node, const GUID& set, ULONG id) {
        ULONG value = 0;
        // EXPECT rather than ASSERT: a failed read is recorded and the test goes on. Because Get
        // overwrote the zero, a handler that writes nothing returns the sentinel here.
        EXPECT_EQ(Get(node, set, id, &value).status, STATUS_SUCCESS);
        return value;
    }

    TunerGraph graph_;
};

// One set followed by one read. status is what the set must return. read_back is what the read
// must show, which after an ignored or refused set is the value stored by an earlier case.
struct ValueCase {
    const char* name;
    ULONG node;
    const GUID* set;
    ULONG id;
    ULONG value;
    NTSTATUS status;
    ULONG read_back;
};

// References to the property-set GUIDs. Taking &kDemod gives the address of the GUID itself, so a
// case's set pointer can be compared by address, as EveryValueReadsZeroBeforeAnySet does.
const GUID& kFrequency = KSPROPSETID_BdaFrequencyFilter;
const GUID& kDemod = KSPROPSETID_BdaDigitalDemodulator;

// In order: each case sees what the cases before it stored.
const ValueCase kValues[] = {
    {"frequency", 0, &kFrequency, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 554000, STATUS_SUCCESS,
     554000},
    {"frequency 0 is ignored", 0, &kFrequency, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 0, STATUS_SUCCESS,
     554000},
    {"frequency not set is ignored", 0, &kFrequency, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 0xFFFFFFFF,
     STATUS_SUCCESS, 554000},
    {"multiplier is accepted and reads 0", 0, &kFrequency,
     KSPROPERTY_BDA_RF_TUNER_FREQUENCY_MULTIPLIER, 1000, STATUS_SUCCESS, 0},
    {"bandwidth takes any value", 0, &kFrequency, KSPROPERTY_BDA_RF_TUNER_BANDWIDTH, 0x12345678,
     STATUS_SUCCESS, 0x12345678},
    {"modulation 64QAM", 1, &kDemod, KSPROPERTY_BDA_MODULATION_TYPE, BDA_MOD_64QAM, STATUS_SUCCESS,
     BDA_MOD_64QAM},
    {"modulation 2 is refused", 1, &kDemod, KSPROPERTY_BDA_MODULATION_TYPE, 2,
     STATUS_INVALID_PARAMETER, BDA_MOD_64QAM},
    {"modulation QPSK", 1, &kDemod, KSPROPERTY_BDA_MODULATION_TYPE, BDA_MOD_QPSK, STATUS_SUCCESS,
     BDA_MOD_QPSK},
    {"inner FEC type Viterbi", 1, &kDemod, KSPROPERTY_BDA_INNER_FEC_TYPE, 1, STATUS_SUCCESS, 1},
    {"inner FEC type 2 is refused", 1, &kDemod, KSPROPERTY_BDA_INNER_FEC_TYPE, 2,
     STATUS_INVALID_PARAMETER, 1},
    {"outer FEC type 0 is refused", 1, &kDemod, KSPROPERTY_BDA_OUTER_FEC_TYPE, 0,
     STATUS_INVALID_PARAMETER, 1},
    {"inner FEC rate 1/2", 1, &kDemod, KSPROPERTY_BDA_INNER_FEC_RATE, BDA_BCC_RATE_1_2,
     STATUS_SUCCESS, BDA_BCC_RATE_1_2},
    {"inner FEC rate 2/3", 1, &kDemod, KSPROPERTY_BDA_INNER_FEC_RATE, BDA_BCC_RATE_2_3,
     STATUS_SUCCESS, BDA_BCC_RATE_2_3},
    {"inner FEC rate 3/4", 1, &kDemod, KSPROPERTY_BDA_INNER_FEC_RATE, BDA_BCC_RATE_3_4,
     STATUS_SUCCESS, BDA_BCC_RATE_3_4},
    {"inner FEC rate 7/8", 1, &kDemod, KSPROPERTY_BDA_INNER_FEC_RATE, BDA_BCC_RATE_7_8,
     STATUS_SUCCESS, BDA_BCC_RATE_7_8},
    {"inner FEC rate 5/6", 1, &kDemod, KSPROPERTY_BDA_INNER_FEC_RATE, BDA_BCC_RATE_5_6,
     STATUS_SUCCESS, BDA_BCC_RATE_5_6},
    {"inner FEC rate 4 is refused", 1, &kDemod, KSPROPERTY_BDA_INNER_FEC_RATE, 4,
     STATUS_INVALID_PARAMETER, BDA_BCC_RATE_5_6},
    {"outer FEC rate 7/8", 1, &kDemod, KSPROPERTY_BDA_OUTER_FEC_RATE, BDA_BCC_RATE_7_8,
     STATUS_SUCCESS, BDA_BCC_RATE_7_8},
    {"outer FEC rate 9 is refused", 1, &kDemod, KSPROPERTY_BDA_OUTER_FEC_RATE, 9,
     STATUS_INVALID_PARAMETER, BDA_BCC_RATE_7_8},
    {"symbol rate", 1, &kDemod, KSPROPERTY_BDA_SYMBOL_RATE, 7560000, STATUS_SUCCESS, 7560000},
    {"guard interval", 1, &kDemod, KSPROPERTY_BDA_GUARD_INTERVAL, 0xFFFFFFFF, STATUS_SUCCESS,
     0xFFFFFFFF},
    {"transmission mode", 1, &kDemod, KSPROPERTY_BDA_TRANSMISSION_MODE, 42, STATUS_SUCCESS, 42},
    {"spectral inversion", 1, &kDemod, KSPROPERTY_BDA_SPECTRAL_INVERSION, 3, STATUS_SUCCESS, 3},
};

TEST_F(TuningPropertiesTest, NodeValuesAreStoredReadBackAndRefused) {
    // Runs the table in order on one graph. Example: "modulation 2 is refused" expects
    // STATUS_INVALID_PARAMETER, then reads BDA_MOD_64QAM, which the case before it stored.
    for (const ValueCase& c : kValues) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Set(c.node, *c.set, c.id, c.value), c.status);
        host::ks::IoResult result;
        ULONG value = 0;
        // The read must succeed with exactly one ULONG for every property, even right after a
        // refused set.
        result = Get(c.node, *c.set, c.id, &value);
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(result.bytes, sizeof(ULONG));
        EXPECT_EQ(value, c.read_back);
    }
}

// A fresh fixture, so nothing is set yet. Every table entry is read, duplicates included, and all
// read 0 except the two FEC type properties.
TEST_F(TuningPropertiesTest, EveryValueReadsZeroBeforeAnySet) {
    for (const ValueCase& c : kValues) {
        SCOPED_TRACE(c.name);
        // The FEC type properties are picked out by set address plus id; they start at
        // BDA_FEC_VITERBI rather than 0.
        bool fec_type = c.set == &kDemod && (c.id == KSPROPERTY_BDA_INNER_FEC_TYPE ||
                                             c.id == KSPROPERTY_BDA_OUTER_FEC_TYPE);
        EXPECT_EQ(Read(c.node, *c.set, c.id), fec_type ? BDA_FEC_VITERBI : 0u);
    }
}

// Values set through graph_ are read back through a second graph built on the same device while
// graph_ is still open, so the values are held per device, not per filter.
TEST_F(TuningPropertiesTest, FiltersOfOneDeviceShareTheTuningValues) {
    ASSERT_EQ(Set(kRfTunerNode, kFrequency, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, 562000),
              STATUS_SUCCESS);
    ASSERT_EQ(Set(kDemodulatorNode, kDemod, KSPROPERTY_BDA_MODULATION_TYPE, BDA_MOD_16QAM),
              STATUS_SUCCESS);
    TunerGraph other = Build();
    ULONG value = 0;
    ASSERT_EQ(
        Get(kRfTunerNode, kFrequency, KSPROPERTY_BDA_RF_TUNER_FREQUENCY, &value, &other).status,
        STATUS_SUCCESS);
    EXPECT_EQ(value, 562000u);
    ASSERT_EQ(Get(kDemodulatorNode, kDemod, KSPROPERTY_BDA_MODULATION_TYPE, &value, &other).status,
              STATUS_SUCCESS);
    EXPECT_EQ(value, static_cast<ULONG>(BDA_MOD_16QAM));

    // Closing and reopening a filter shows the last values set.
    other = TunerGraph{};
    // Both graphs are released before the rebuild, so between this line and the next no filter of
    // the device is open, yet the frequency survives.
    graph_ = TunerGraph{};
    graph_ = Build();
    EXPECT_EQ(Read(kRfTunerNode, kFrequency, KSPROPERTY_BDA_RF_TUNER_FREQUENCY), 562000u);
}

TEST_F(TuningPropertiesTest, SignalStatisticsFollowTheLockAndTheRawFigures) {
    const GUID& stats = KSPROPSETID_BdaSignalStats;
    // Raw lock, strength and quality bytes with the values the four reads must show. The same raw
    // 37/250 reads 12/5 unlocked but 95/82 locked, so the lock flag changes the reported figures,
    // not only the present and locked answers.
    const struct {
        UCHAR locked, strength, quality;
        ULONG expect_strength, expect_quality, expect_locked;
    } cases[] = {
        {0, 37, 250, 12, 5, 0},
        {1, 37, 250, 95, 82, 1},
        {1, 9, 9, 97, 91, 1},
        {0, 0, 19, 5, 14, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "locked " << int(c.locked) << " raw "
                                          << int(c.strength) << "/" << int(c.quality));
        // The raw figures are written straight into the device context before the reads; no tune
        // takes place.
        context()->SignalStatus.Locked = c.locked;
        context()->SignalStatus.StrengthRaw = c.strength;
        context()->SignalStatus.QualityRaw = c.quality;
        EXPECT_EQ(Read(kRfTunerNode, stats, KSPROPERTY_BDA_SIGNAL_STRENGTH), c.expect_strength);
        // Signal present on the tuner node and signal locked on the demodulator node both follow
        // the same Locked byte.
        EXPECT_EQ(Read(kRfTunerNode, stats, KSPROPERTY_BDA_SIGNAL_PRESENT), c.expect_locked);
        EXPECT_EQ(Read(kDemodulatorNode, stats, KSPROPERTY_BDA_SIGNAL_QUALITY), c.expect_quality);
        EXPECT_EQ(Read(kDemodulatorNode, stats, KSPROPERTY_BDA_SIGNAL_LOCKED), c.expect_locked);
    }
    // A set on a statistics property is refused with STATUS_INVALID_DEVICE_REQUEST.
    EXPECT_EQ(Set(kRfTunerNode, stats, KSPROPERTY_BDA_SIGNAL_STRENGTH, 1),
              STATUS_INVALID_DEVICE_REQUEST)
        << "statistics are read only";
}

// A client asks for the size first, with no buffer or an empty one: the
// handler's answer travels back whole, though no buffer holds it, and the
// platform copies nothing.
TEST_F(TuningPropertiesTest, ChangeStateAskedWithoutABufferAnswersItsSize) {
    // Sentinel; the second case passes its address with length 0, so any write into it would show
    // in the last check.
    ULONG state = 0xEEEEEEEE;
    const struct {
        const char* name;
        void* data;
    } cases[] = {{"no buffer", nullptr}, {"an empty buffer", &state}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host::ks::IoResult result =
            ChangeSync(graph_.filter, KSMETHOD_BDA_GET_CHANGE_STATE, c.data, 0);
        // STATUS_MORE_ENTRIES with bytes equal to sizeof(ULONG) is the size answer, the same for a
        // null and an empty buffer.
        EXPECT_EQ(result.status, STATUS_MORE_ENTRIES);
        EXPECT_EQ(result.bytes, sizeof(ULONG));
    }
    EXPECT_EQ(state, 0xEEEEEEEEu) << "nothing written";
}

// The state follows the transaction; a buffer too small for it is refused
// and nothing is written into it.
TEST_F(TuningPropertiesTest, ChangeStateFollowsTheTransactionAndRefusesAShortBuffer) {
    // Lengths 1 to 3, each short of a ULONG.
    for (ULONG length = 1; length < sizeof(ULONG); ++length) {
        SCOPED_TRACE(length);
        // One byte more than a ULONG, so a write past the given length would also show.
        uint8_t out[sizeof(ULONG) + 1] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        host::ks::IoResult result =
            ChangeSync(graph_.filter, KSMETHOD_BDA_GET_CHANGE_STATE, out, length);
        EXPECT_EQ(result.status, STATUS_BUFFER_TOO_SMALL);
        for (uint8_t byte : out) EXPECT_EQ(byte, 0xEE) << "nothing written";
    }

    ULONG state = 0xEE;
    // START_CHANGES opens the transaction, after which the state reads BDA_CHANGES_PENDING. CHECK
    // then COMMIT bring it to BDA_CHANGES_COMPLETE.
    ASSERT_EQ(ChangeSync(graph_.filter, KSMETHOD_BDA_START_CHANGES).status, STATUS_SUCCESS);
    host::ks::IoResult result =
        ChangeSync(graph_.filter, KSMETHOD_BDA_GET_CHANGE_STATE, &state, sizeof(state));
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.bytes, sizeof(ULONG));
    EXPECT_EQ(state, static_cast<ULONG>(BDA_CHANGES_PENDING));
    ASSERT_EQ(ChangeSync(graph_.filter, KSMETHOD_BDA_CHECK_CHANGES).status, STATUS_SUCCESS);
    ASSERT_EQ(ChangeSync(graph_.filter, KSMETHOD_BDA_COMMIT_CHANGES).status, STATUS_SUCCESS);
    // Only the value is checked here; this call's status was already checked above.
    ChangeSync(graph_.filter, KSMETHOD_BDA_GET_CHANGE_STATE, &state, sizeof(state));
    EXPECT_EQ(state, static_cast<ULONG>(BDA_CHANGES_COMPLETE));
}

TEST_F(TuningPropertiesTest, TemplatePropertyAnswers666000AndIgnoresASet) {
    ULONG value = 0;
    // The template filter property is asked for on the filter handle, with property id 0.
    host::ks::IoResult result =
        graph_.filter.GetProperty(kTemplateFilterPropertySet, 0, &value, sizeof(value));
    EXPECT_EQ(result.status, STATUS_SUCCESS);
    EXPECT_EQ(result.bytes, sizeof(ULONG));
    EXPECT_EQ(value, 666000u);

    uint8_t short_buffer[3] = {};
    // Three bytes are short of a ULONG and the get is refused.
    result = graph_.filter.GetProperty(kTemplateFilterPropertySet, 0, short_buffer, 3);
    EXPECT_EQ(result.status, STATUS_BUFFER_TOO_SMALL);

    ULONG ignored = 1;
    // The set succeeds, but the following read shows the stored value has not changed.
    EXPECT_EQ(
        graph_.filter.SetProperty(kTemplateFilterPropertySet, 0, &ignored, sizeof(ignored)).status,
        STATUS_SUCCESS);
    graph_.filter.GetProperty(kTemplateFilterPropertySet, 0, &value, sizeof(value));
    EXPECT_EQ(value, 666000u);
}

// No SetUp, so each test plugs its own unit and builds its own graph.
class CommitTest : public StreamFixture {};

// A commit applies the request as the tuner shows it: rounded to whole MHz
// above 474 MHz, refused outside 450 to 880 MHz. Nothing is on this air, so
// every commit ends with the tuner parked at 466 MHz; the method's result is
// the transaction's, whatever the tune did.
TEST_F(CommitTest, RoundsAndRangeChecksTheRequest) {
    PlugRomUnit(1, std::make_shared<receiver::BroadcastPlan>());
    TunerGraph graph = Build();
    // requested is in kHz, as 880400 becoming 880 MHz shows. tuner_mhz lists the distinct MHz
    // values the tuner was written with, in order. 880400 rounds to 880 and is tuned before the
    // park at 466. 880500 rounds to 881, past 880, so only the park is written. 449999 is below
    // 450, so only the park is written.
    const struct {
        ULONG requested;
        std::vector<uint32_t> tuner_mhz;
    } cases[] = {
        {880400, {880, 466}},
        {880500, {466}},
        {449999, {466}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        // The tuner trace keeps growing across cases; entries before mark belong to earlier cases.
        size_t mark = unit().Tuner().trace.size();
        EXPECT_EQ(Tune(graph, c.requested), STATUS_SUCCESS);
        std::vector<uint32_t> tuned;
        std::vector<receiver::TunerWrite> trace = unit().Tuner().trace;
        for (size_t i = mark; i < trace.size(); ++i) {
            // Hz to the nearest MHz: adding 500000 before the integer division rounds half up,
            // e.g. 880400000 Hz gives 880. Consecutive equal values collapse into one, so repeated
            // writes at one frequency count once.
            uint32_t mhz = static_cast<uint32_t>((trace[i].frequency_hz + 500000) / 1000000);
            if (tuned.empty() || tuned.back() != mhz) tuned.push_back(mhz);
        }
        EXPECT_EQ(tuned, c.tuner_mhz);
        // No tune locks on an empty plan, yet the commit above still reported STATUS_SUCCESS.
        EXPECT_EQ(context()->LastTuneLocked, 0);
    }
}

}  // namespace
}  // namespace e2e
