// Property and method requests reach the driver's handlers only through the
// automation tables: matched by set, id and flags, with the request and data
// sizes checked first, node requests only through the pin that controls the
// node, and never more than the caller's buffer written back.
#include <cstring>

#include "host/kernel/sync_objects.h"
#include "tests/host/ks/ks_graph_fixture.h"

namespace {

using host::ks::FilterHandle;
using host::ks::IoResult;
using host::ks::PinHandle;
using ks_stream::g_script;

enum class Target { Filter, AntennaPin, TransportPin };

// Describes one request that must be refused before any handler runs. status and bytes are what
// the host must answer.
struct RefusalCase {
    const char* name;
    Target target;
    GUID set;
    ULONG id;
    ULONG flags;
    int node;              // -1: not a node request
    ULONG request_length;  // 0: the header's own size
    ULONG data_length;
    NTSTATUS status;
    ULONG bytes;
};

class PropertyRefusalTest : public KsGraphTest,
                            public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PropertyRefusalTest, IsRefusedBeforeAnyHandlerRuns) {
    const RefusalCase& c = GetParam();
    FilterHandle filter = OpenFilter();
    PinHandle antenna = Antenna(filter);
    PinHandle transport = Transport(filter);
    // All three handles share the KsHandle base, so one pointer sends the request to whichever
    // target the case names.
    const host::ks::KsHandle* target = &filter;
    if (c.target == Target::AntennaPin) target = &antenna;
    if (c.target == Target::TransportPin) target = &transport;
    KSP_NODE request{};
    request.Property.Set = c.set;
    request.Property.Id = c.id;
    // Node requests carry KSPROPERTY_TYPE_TOPOLOGY and a node id; other requests leave NodeId at
    // 0.
    request.Property.Flags = c.flags | (c.node >= 0 ? KSPROPERTY_TYPE_TOPOLOGY : 0);
    request.NodeId = c.node < 0 ? 0 : static_cast<ULONG>(c.node);
    // A non-zero request_length overrides the header size. The last case uses this to send a node
    // request only KSPROPERTY long.
    ULONG length = c.request_length != 0 ? c.request_length
                   : c.node >= 0         ? sizeof(KSP_NODE)
                                         : sizeof(KSPROPERTY);
    // Large enough for the largest data_length in the cases, which is 8. A zero length sends no
    // buffer at all.
    uint8_t data[16] = {};
    ClearLog();
    g_script.value = 7;
    IoResult result = target->Request(IOCTL_KS_PROPERTY, &request, length,
                                      c.data_length ? data : nullptr, c.data_length);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.bytes, c.bytes);
    EXPECT_TRUE(Log().empty()) << "a handler ran: " << Log().front();
    // An empty log and an unchanged value of 7 together show no handler ran.
    EXPECT_EQ(g_script.value, 7u);
}

// Each case's name becomes its test name. Sizes are checked before handlers run:
// "NoBufferAnswersTheSize" answers STATUS_BUFFER_OVERFLOW with the 8 bytes needed, and
// "ShortBuffer" gives STATUS_BUFFER_TOO_SMALL with none. In the node cases, node 0 is reachable
// only through the antenna pin and node 1 only through the transport pin. Node 2 exists but lacks
// the set, and node 8 does not exist.
INSTANTIATE_TEST_SUITE_P(
    Refusals, PropertyRefusalTest,
    ::testing::Values(
        RefusalCase{"ShortRequest", Target::Filter, ks_stream::kFilterSet, ks_stream::kValue,
                    KSPROPERTY_TYPE_GET, -1, 16, 4, STATUS_INVALID_BUFFER_SIZE, 0},
        RefusalCase{"UnknownSet", Target::Filter, ks_stream::kNodeSet, 0, KSPROPERTY_TYPE_GET, -1,
                    0, 4, STATUS_PROPSET_NOT_FOUND, 0},
        RefusalCase{"UnknownId", Target::Filter, ks_stream::kFilterSet, 99, KSPROPERTY_TYPE_GET, -1,
                    0, 4, STATUS_NOT_FOUND, 0},
        RefusalCase{"GetOfASetOnlyProperty", Target::Filter, ks_stream::kFilterSet,
                    ks_stream::kSetOnly, KSPROPERTY_TYPE_GET, -1, 0, 4,
                    STATUS_INVALID_DEVICE_REQUEST, 0},
        RefusalCase{"SetOfAGetOnlyProperty", Target::Filter, ks_stream::kFilterSet,
                    ks_stream::kEightBytes, KSPROPERTY_TYPE_SET, -1, 0, 8,
                    STATUS_INVALID_DEVICE_REQUEST, 0},
        RefusalCase{"GetAndSetAtOnce", Target::Filter, ks_stream::kFilterSet, ks_stream::kValue,
                    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, -1, 0, 4, STATUS_INVALID_PARAMETER,
                    0},
        RefusalCase{"NoBufferAnswersTheSize", Target::Filter, ks_stream::kFilterSet,
                    ks_stream::kEightBytes, KSPROPERTY_TYPE_GET, -1, 0, 0, STATUS_BUFFER_OVERFLOW,
                    8},
        RefusalCase{"ShortBuffer", Target::Filter, ks_stream::kFilterSet, ks_stream::kEightBytes,
                    KSPROPERTY_TYPE_GET, -1, 0, 4, STATUS_BUFFER_TOO_SMALL, 0},
        RefusalCase{"ShortSetData", Target::Filter, ks_stream::kFilterSet, ks_stream::kValue,
                    KSPROPERTY_TYPE_SET, -1, 0, 2, STATUS_BUFFER_TOO_SMALL, 0},
        RefusalCase{"FilterSetOnAPin", Target::AntennaPin, ks_stream::kFilterSet, ks_stream::kValue,
                    KSPROPERTY_TYPE_GET, -1, 0, 4, STATUS_PROPSET_NOT_FOUND, 0},
        RefusalCase{"NodeRequestOnTheFilter", Target::Filter, ks_stream::kNodeSet, 0,
                    KSPROPERTY_TYPE_GET, 1, 0, 4, STATUS_INVALID_DEVICE_REQUEST, 0},
        RefusalCase{"UnknownNode", Target::TransportPin, ks_stream::kNodeSet, 0,
                    KSPROPERTY_TYPE_GET, 8, 0, 4, STATUS_INVALID_DEVICE_REQUEST, 0},
        RefusalCase{"TunerNodeThroughTheOutputPin", Target::TransportPin, ks_stream::kNodeSet, 0,
                    KSPROPERTY_TYPE_GET, 0, 0, 4, STATUS_NOT_FOUND, 0},
        RefusalCase{"DemodulatorNodeThroughTheInputPin", Target::AntennaPin, ks_stream::kNodeSet, 0,
                    KSPROPERTY_TYPE_GET, 1, 0, 4, STATUS_NOT_FOUND, 0},
        RefusalCase{"NodeWithoutThatSet", Target::TransportPin, ks_stream::kNodeSet, 0,
                    KSPROPERTY_TYPE_GET, 2, 0, 4, STATUS_PROPSET_NOT_FOUND, 0},
        RefusalCase{"NodeRequestShorterThanKspNode", Target::TransportPin, ks_stream::kNodeSet, 0,
                    KSPROPERTY_TYPE_GET, 1, sizeof(KSPROPERTY), 4, STATUS_INVALID_BUFFER_SIZE, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KsGraphTest, APropertyHandlerRunsAtPassiveLevelUnderTheFilterControlMutex) {
    FilterHandle filter = OpenFilter();
    KIRQL irql = 0xFF;
    size_t mutexes = 0;
    g_script.observe = [&](const std::string&) {
        irql = KeGetCurrentIrql();
        mutexes = host().sync().HeldMutexes();
    };
    ULONG value = 42;
    EXPECT_EQ(filter.SetProperty(ks_stream::kFilterSet, ks_stream::kValue, &value, 4).status,
              STATUS_SUCCESS);
    ULONG read = 0;
    IoResult got = filter.GetProperty(ks_stream::kFilterSet, ks_stream::kValue, &read, 4);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(got.bytes, 4u);
    EXPECT_EQ(read, 42u);
    EXPECT_EQ(irql, PASSIVE_LEVEL);
    EXPECT_EQ(mutexes, 1u) << "the filter control mutex, and nothing else";
    EXPECT_EQ(host().sync().HeldMutexes(), 0u);
}

TEST_F(KsGraphTest, OnlyWhatTheHandlerReturnedIsCopiedBack) {
    FilterHandle filter = OpenFilter();
    g_script.value = 0x11223344;
    uint8_t buffer[12];
    // The 0xEE fill shows that bytes 4 to 11 are left untouched when the handler returns 4 bytes.
    std::memset(buffer, 0xEE, sizeof buffer);
    IoResult got = filter.GetProperty(ks_stream::kFilterSet, ks_stream::kValue, buffer, 12);
    EXPECT_EQ(got.bytes, 4u);
    ULONG value;
    std::memcpy(&value, buffer, 4);
    EXPECT_EQ(value, 0x11223344u);
    for (int i = 4; i < 12; ++i) EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
}

TEST_F(KsGraphTest, AHandlerClaimingMoreBytesThanTheBufferIsReportedAndCutToIt) {
    FilterHandle filter = OpenFilter();
    CollectViolations();
    uint8_t buffer[8] = {};
    IoResult got = filter.GetProperty(ks_stream::kFilterSet, ks_stream::kOverclaim, buffer, 8);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    // The handler's claim of 64 bytes is reported and the result is cut to the 8-byte buffer.
    EXPECT_EQ(got.bytes, 8u);
    ExpectOneViolation("returned 64 bytes into a 8-byte buffer");
}

// A get's buffer starts with garbage on the platform, not the caller's bytes:
// what the handler reports and never wrote would be kernel memory there.
TEST_F(KsGraphTest, AGetThatReportsBytesItNeverWroteIsReported) {
    FilterHandle filter = OpenFilter();
    CollectViolations();
    uint8_t buffer[16] = {};
    IoResult got = filter.GetProperty(ks_stream::kFilterSet, ks_stream::kOverclaim, buffer, 16);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(got.bytes, 16u);
    std::vector<std::string> violations = TakeViolations();
    // With a 16-byte buffer there are two reports: the over-claim and the eight bytes the handler
    // never wrote.
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_NE(violations[1].find("never wrote bytes 8 to 15"), std::string::npos) << violations[1];

    // The same buffer read whole, the pattern differs from request to request.
    uint8_t first[16];
    std::memcpy(first, buffer, 16);
    filter.GetProperty(ks_stream::kFilterSet, ks_stream::kOverclaim, buffer, 16);
    TakeViolations();
    // The unwritten half of the second reply differs from the first, so callers cannot rely on a
    // fixed fill.
    EXPECT_NE(std::memcmp(first + 8, buffer + 8, 8), 0);
}

TEST_F(KsGraphTest, NodeRequestsReachTheNodeThroughThePinThatControlsIt) {
    FilterHandle filter = OpenFilter();
    PinHandle antenna = Antenna(filter);
    PinHandle transport = Transport(filter);
    ClearLog();
    ULONG frequency = 474000;
    ULONG mode = 3;
    // The antenna pin reaches node 0 and the transport pin node 1. The log records each request in
    // order with the pin it came through.
    EXPECT_EQ(antenna.SetNodeProperty(0, ks_stream::kNodeSet, 0, &frequency, 4).status,
              STATUS_SUCCESS);
    EXPECT_EQ(transport.SetNodeProperty(1, ks_stream::kNodeSet, 0, &mode, 4).status,
              STATUS_SUCCESS);
    ULONG read = 0;
    IoResult got = antenna.GetNodeProperty(0, ks_stream::kNodeSet, 0, &read, 4);
    EXPECT_EQ(got.status, STATUS_SUCCESS);
    EXPECT_EQ(read, 474000u);
    EXPECT_EQ(g_script.node_values[1], 3u);
    EXPECT_EQ(Log(), (std::vector<std::string>{"node 0 set via pin 0", "node 1 set via pin 1",
                                               "node 0 get via pin 0"}));
}

TEST_F(KsGraphTest, AFilterMatchesItsOwnTableFirstAndItsTemplatesForTheSetsItLacks) {
    FilterHandle filter = OpenFilter();
    ULONG value = 0;
    // kSharedSet is in both tables and answers 1 from the filter's own table. kTemplateSet is only
    // in the template and answers 2.
    EXPECT_EQ(filter.GetProperty(ks_stream::kSharedSet, 0, &value, 4).status, STATUS_SUCCESS);
    EXPECT_EQ(value, 1u) << "the set both tables have: the filter's own";
    EXPECT_EQ(filter.GetProperty(ks_stream::kTemplateSet, 0, &value, 4).status, STATUS_SUCCESS);
    EXPECT_EQ(value, 2u) << "the set only the template has";
}

TEST_F(KsGraphTest, MethodsAreMatchedByTheirTypeAndSizes) {
    FilterHandle filter = OpenFilter();
    ULONG value = 21;
    // The SEND handler doubles the value in place (21 to 42) and MODIFY doubles it again (84).
    // Every refused call after that leaves 84 unchanged, which shows no handler ran for them.
    IoResult sent = filter.Method(ks_stream::kTestMethodSet, 0, KSMETHOD_TYPE_SEND, &value, 4);
    EXPECT_EQ(sent.status, STATUS_SUCCESS);
    EXPECT_EQ(sent.bytes, 4u);
    EXPECT_EQ(value, 42u);
    EXPECT_EQ(filter.Method(ks_stream::kTestMethodSet, 0, KSMETHOD_TYPE_MODIFY, &value, 4).status,
              STATUS_SUCCESS);
    EXPECT_EQ(value, 84u);
    // The handler is registered for other method types, so a WRITE is refused with
    // STATUS_INVALID_PARAMETER.
    EXPECT_EQ(filter.Method(ks_stream::kTestMethodSet, 0, KSMETHOD_TYPE_WRITE, &value, 4).status,
              STATUS_INVALID_PARAMETER);
    IoResult query = filter.Method(ks_stream::kTestMethodSet, 0, KSMETHOD_TYPE_SEND, nullptr, 0);
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(query.bytes, 4u);
    EXPECT_EQ(filter.Method(ks_stream::kTestMethodSet, 7, KSMETHOD_TYPE_SEND, &value, 4).status,
              STATUS_NOT_FOUND);
    EXPECT_EQ(filter.Method(ks_stream::kNodeSet, 0, KSMETHOD_TYPE_SEND, &value, 4).status,
              STATUS_PROPSET_NOT_FOUND);
    EXPECT_EQ(value, 84u);
}

TEST_F(KsGraphTest, IntersectionCallsThePinsHandlerAndAnswersTheSizeFirst) {
    FilterHandle filter = OpenFilter();
    const KSDATARANGE& antenna = ks_stream::AntennaRange().DataRange;
    const KSDATARANGE& transport = ks_stream::TransportRange().DataRange;

    // A null buffer answers with the size of the antenna format.
    IoResult query = filter.Intersect(0, antenna, nullptr, 0);
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(query.bytes, sizeof(KS_DATARANGE_BDA_ANTENNA));
    KS_DATARANGE_BDA_TRANSPORT format{};
    // The result is byte-for-byte the transport range.
    IoResult got = filter.Intersect(1, transport, &format, sizeof format);
    EXPECT_EQ(got.status, STATUS_SUCCESS) << "pin 1 comes from the template";
    EXPECT_EQ(got.bytes, sizeof(KS_DATARANGE_BDA_TRANSPORT));
    EXPECT_EQ(std::memcmp(&format, &ks_stream::TransportRange(), sizeof format), 0);

    // A range of the wrong kind gives STATUS_NO_MATCH, and pin 2 does not exist.
    EXPECT_EQ(filter.Intersect(0, transport, &format, sizeof format).status, STATUS_NO_MATCH);
    EXPECT_EQ(filter.Intersect(2, antenna, &format, sizeof format).status,
              STATUS_INVALID_PARAMETER);
    KSDATARANGE wildcard{};
    wildcard.FormatSize = sizeof wildcard;
    // A bare KSDATARANGE with only FormatSize set is matched as well.
    EXPECT_EQ(filter.Intersect(0, wildcard, &format, sizeof format).status, STATUS_SUCCESS);
}

TEST_F(KsGraphTest, TheFactorysCachedPinDataListsBothPins) {
    std::vector<host::ks::FilterFactoryInfo> factories = pnp().Factories(device_);
    ASSERT_EQ(factories.size(), 1u);
    ASSERT_NE(factories[0].cached_descriptor, nullptr);
    // The cached descriptor lists both pins, while the initial one has only its own pin. The
    // filter's pin-type count agrees with the cached list.
    EXPECT_EQ(factories[0].cached_descriptor->PinDescriptorsCount, 2u);
    EXPECT_EQ(factories[0].initial_descriptor->PinDescriptorsCount, 1u);
    FilterHandle filter = OpenFilter();
    ULONG count = 0;
    EXPECT_EQ(filter.PinTypes(&count).status, STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(pnp().Factories(device_)[0].open_filters, 1u);
}

}  // namespace
