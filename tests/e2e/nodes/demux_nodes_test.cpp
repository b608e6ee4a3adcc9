// The PID filter, table section, MUX and TS selector nodes, reached through
// the transport output pin: what they log, what they answer, and what the
// MUX node hands the media center (debug text, MMI close events).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/pbda/events/event_types.h"
#include "driver/pbda/tuner_filter.h"
#include "host/graph/pbda_event_types.h"
#include "host/kernel/debug_log.h"
#include "tests/e2e/nodes/demux_requests.h"
#include "tests/e2e/stream/stream_fixture.h"

namespace e2e {
namespace {

using host::ks::kMmiCloseType;

using Bytes = std::vector<uint8_t>;

// Copies the raw bytes of value at offset in host byte order, growing the vector with zeros first
// if it is too short. A later Put at the same offset overwrites, which the tests use to change a
// single field.
template <class T>
void Put(Bytes& bytes, size_t offset, T value) {
    if (bytes.size() < offset + sizeof value) bytes.resize(offset + sizeof value);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Fixture for the demux-node tests. The debug log is cleared after Build, so only lines from each
// test's own requests are compared. TearDown drops the event registration before the graph.
class DemuxNodesTest : public StreamFixture {
  protected:
    void SetUp() override {
        PlugRomUnit();
        graph_ = Build();
        host().debug_log().Clear();
    }
    void TearDown() override {
        pending_ = host::ks::EventRegistration{};
        graph_ = TunerGraph{};
        StreamFixture::TearDown();
    }

    const host::ks::PinHandle& pin() const { return graph_.transport; }
    std::vector<std::string> Lines() { return host().debug_log().Lines(); }

    // The size sent is the vector's size, so a request carries only the bytes actually built,
    // whatever its count fields claim.
    host::ks::IoResult SetNode(ULONG node, const GUID& set, ULONG id, Bytes data) {
        return pin().SetNodeProperty(node, set, id, data.data(), static_cast<ULONG>(data.size()));
    }
    // A node method whose request is the KSM_NODE header followed by `tail`.
    host::ks::IoResult NodeMethod(ULONG node, const GUID& set, ULONG id, const Bytes& tail,
                                  Bytes* output) {
        // With no output vector the method gets a null buffer of length 0, which is how a caller
        // asks for the reply's size.
        Bytes request = NodeMethodRequest(node, set, id, tail);
        return pin().Request(IOCTL_KS_METHOD, request.data(), static_cast<ULONG>(request.size()),
                             output ? output->data() : nullptr,
                             output ? static_cast<ULONG>(output->size()) : 0);
    }

    // One MUX list entry. In the request it takes 8 bytes: pid at +0, program at +2, type at +4,
    // after the 4-byte size field.
    struct Item {
        uint16_t pid, program;
        int32_t type;
    };
    host::ks::IoResult SetPidList(const std::vector<Item>& items, Bytes* output,
                                  int32_t size_field = -1) {
        Bytes tail;
        // A negative size_field means the true size, 8 bytes per entry; e.g. two entries give 16.
        // A non-negative value lets a test claim a size different from what is sent.
        Put<uint32_t>(tail, 0,
                      size_field < 0 ? static_cast<uint32_t>(8 * items.size())
                                     : static_cast<uint32_t>(size_field));
        for (size_t i = 0; i < items.size(); ++i) {
            Put<uint16_t>(tail, 4 + 8 * i, items[i].pid);
            Put<uint16_t>(tail, 6 + 8 * i, items[i].program);
            Put<int32_t>(tail, 8 + 8 * i, items[i].type);
        }
        return NodeMethod(kMuxNode, KSMETHODSETID_BdaMux, KSMETHOD_BDA_MUX_SETPIDLIST, tail,
                          output);
    }
    NTSTATUS SetPidList(const std::vector<Item>& items) {
        // The 4-byte result is prefilled with 0xEE; the method must write all four bytes, and they
        // must be zero.
        Bytes result(4, 0xEE);
        host::ks::IoResult answer = SetPidList(items, &result);
        EXPECT_EQ(answer.bytes, 4u);
        EXPECT_EQ(result, Bytes(4, 0)) << "result 0";
        return answer.status;
    }

    void Subscribe() {
        host::ks::IoResult result;
        // Enables the pending-event notification on the filter; the MUX tests below need it for
        // the debug texts and close events to be queued.
        pending_ = graph_.filter.EnableEvent(KSEVENTSETID_BdaEvent, KSEVENT_BDA_EVENT_PENDINGEVENT,
                                             &result);
        ASSERT_EQ(result.status, STATUS_SUCCESS);
    }
    // Reaches the driver's TunerFilter behind the KS handle, so the helpers below can walk its
    // queues directly.
    TunerFilter* Filter() { return GetTunerFilter(graph_.filter.ks_filter()); }
    // The debug texts waiting in the filter, oldest first.
    std::vector<std::string> DebugTexts() {
        std::vector<std::string> texts;
        TunerFilter* filter = Filter();
        KIRQL irql;
        // EventLock is held for the whole walk of the pending debug queue. Each text is built from
        // Data and DataLength, so it is taken by length and not up to a NUL.
        KeAcquireSpinLock(&filter->EventLock, &irql);
        LIST_ENTRY& head = filter->m_FilterDebugEventsManager.PendingQueue;
        for (PLIST_ENTRY link = head.Flink; link != &head; link = link->Flink) {
            EventRecord* record = EventRecordFromLink(link);
            texts.emplace_back(reinterpret_cast<const char*>(record->Data), record->DataLength);
        }
        KeReleaseSpinLock(&filter->EventLock, irql);
        return texts;
    }
    // Pending events of a type signalled to the client.
    size_t SignalledOfType(const GUID& type) {
        size_t count = 0;
        TunerFilter* filter = Filter();
        KIRQL irql;
        KeAcquireSpinLock(&filter->EventLock, &irql);
        // Counts the signalled queue of the events manager, not the debug manager's pending queue.
        LIST_ENTRY& head = filter->m_FilterEventsManager.SignalledQueue;
        for (PLIST_ENTRY link = head.Flink; link != &head; link = link->Flink)
            if (IsEqualGUID(EventRecordFromLink(link)->EventType, type)) ++count;
        KeReleaseSpinLock(&filter->EventLock, irql);
        return count;
    }

    TunerGraph graph_;
    host::ks::EventRegistration pending_;
};

TEST_F(DemuxNodesTest, PidMapsAreLoggedAsFarAsTheBufferHoldsThem) {
    // Map layout: content type at 0, PID count at 4, then one 4-byte PID per entry from offset 8.
    Bytes map;
    Put<uint32_t>(map, 0, MEDIA_MPEG2_PSI);
    Put<uint32_t>(map, 4, 3);
    Put<uint32_t>(map, 8, 0x100);
    Put<uint32_t>(map, 12, 0x1FFF);
    Put<uint32_t>(map, 16, 0x12);
    ASSERT_EQ(
        SetNode(kPidFilterNode, KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, map)
            .status,
        STATUS_SUCCESS);
    EXPECT_EQ(Lines(), (std::vector<std::string>{
                           "-->  MAP_PIDs Length=3, Type = 2", "-->  MAP_PID Number = 0x100",
                           "-->  MAP_PID Number = 0x1FFF", "-->  MAP_PID Number = 0x12"}));

    host().debug_log().Clear();
    Put<uint32_t>(map, 4, 1000000);  // far more than the 12 bytes of PIDs sent
    ASSERT_EQ(
        SetNode(kPidFilterNode, KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, map)
            .status,
        STATUS_SUCCESS);
    // With the count at 1000000, the 20-byte buffer holds three PIDs, so four lines come out: the
    // header and three PIDs.
    EXPECT_EQ(Lines().size(), 4u);
    EXPECT_EQ(Lines()[0], "-->  MAP_PIDs Length=1000000, Type = 2");

    host().debug_log().Clear();
    Put<uint32_t>(map, 0, 0x42);  // no content type the enumeration has: logged as it came
    Put<uint32_t>(map, 4, 0);
    ASSERT_EQ(
        SetNode(kPidFilterNode, KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, map)
            .status,
        STATUS_SUCCESS);
    // 0x42 is logged in decimal, as 66.
    EXPECT_EQ(Lines(), std::vector<std::string>{"-->  MAP_PIDs Length=0, Type = 66"});

    // Reading the map succeeds but returns no bytes and leaves the buffer as it was.
    Bytes got(12, 0xEE);
    host::ks::IoResult get = pin().GetNodeProperty(kPidFilterNode, KSPROPSETID_BdaPIDFilter,
                                                   KSPROPERTY_BDA_PIDFILTER_MAP_PIDS, got.data(),
                                                   static_cast<ULONG>(got.size()));
    EXPECT_EQ(get.status, STATUS_SUCCESS);
    EXPECT_EQ(get.bytes, 0u);
    EXPECT_EQ(got, Bytes(12, 0xEE));
}

TEST_F(DemuxNodesTest, PidUnmapsLogOneLinePerPid) {
    // Unmap layout: count at 0, then 4-byte PIDs from offset 4. Each logged line repeats the
    // count.
    Bytes unmap;
    Put<uint32_t>(unmap, 0, 2);
    Put<uint32_t>(unmap, 4, 0x44);
    Put<uint32_t>(unmap, 8, 0xABC);
    ASSERT_EQ(SetNode(kPidFilterNode, KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS,
                      unmap)
                  .status,
              STATUS_SUCCESS);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"-->  UNMAP_PIDs Length=2 PID = 0x44",
                                                 "-->  UNMAP_PIDs Length=2 PID = 0xABC"}));
    host().debug_log().Clear();
    // The two PIDs are still in the buffer, but with a count of 0 nothing is logged.
    Put<uint32_t>(unmap, 0, 0);
    ASSERT_EQ(SetNode(kPidFilterNode, KSPROPSETID_BdaPIDFilter, KSPROPERTY_BDA_PIDFILTER_UNMAP_PIDS,
                      unmap)
                  .status,
              STATUS_SUCCESS);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(DemuxNodesTest, TableSectionsAreLoggedWithTheirLengthAndFirstBytes) {
    // Section layout: 0x42 at 0, 7 at 4, the length at 8, and the section bytes from 12. The log
    // shows seven section bytes in hex without leading zeros; the first case sends eight and the
    // eighth is not shown. Lengths 1391 and 1392 bracket the point where the logged length stops
    // being the length field.
    const struct {
        uint32_t length;
        Bytes data;
        const char* line;
    } cases[] = {
        {100,
         {0x02, 0xB0, 0x1D, 0x00, 0x01, 0xC1, 0x00, 0x99},
         "-->  BDA_TABLE_SECTION Length=100 Prim. Sec=42 Bytes=2,B0,1D,0,1,C1,0"},
        {1391,
         {0x02, 0xB0, 0x1D, 0x00, 0x01, 0xC1, 0x00},
         "-->  BDA_TABLE_SECTION Length=1391 Prim. Sec=42 Bytes=2,B0,1D,0,1,C1,0"},
        {1392,
         {0x02, 0xB0, 0x1D, 0x00, 0x01, 0xC1, 0x00},
         "-->  BDA_TABLE_SECTION Length=29 Prim. Sec=42 Bytes=2,B0,1D,0,1,C1,0"},
        // The smallest buffer holds four section bytes; the rest are not read.
        {4,
         {0x00, 0xB0, 0x11, 0x7F},
         "-->  BDA_TABLE_SECTION Length=4 Prim. Sec=42 Bytes=0,B0,11,7F,0,0,0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        host().debug_log().Clear();
        Bytes section;
        Put<uint32_t>(section, 0, 0x42);
        Put<uint32_t>(section, 4, 7);
        Put<uint32_t>(section, 8, c.length);
        section.insert(section.end(), c.data.begin(), c.data.end());
        ASSERT_EQ(SetNode(kTableSectionNode, KSPROPSETID_BdaTableSection,
                          KSPROPERTY_BDA_TABLE_SECTION, section)
                      .status,
                  STATUS_SUCCESS);
        EXPECT_EQ(Lines(), std::vector<std::string>{c.line});
    }
}

TEST_F(DemuxNodesTest, MuxListIsDroppedWithoutASubscriber) {
    // Without a subscriber the request still succeeds with a zero result, but no debug text is
    // queued.
    EXPECT_EQ(SetPidList({{256, 1, 0}}), STATUS_SUCCESS);
    EXPECT_TRUE(DebugTexts().empty());
}

TEST_F(DemuxNodesTest, MuxListIsHandedToTheMediaCenterAsDebugText) {
    Subscribe();
    // Each entry becomes "pid.type.program;" after "MUX-PIDList:". For example {256, 1, 0} gives
    // "256.0.1;" and {0, 0, 1} gives "0.1.0;".
    EXPECT_EQ(SetPidList({{256, 1, 0}, {0, 0, 1}}), STATUS_SUCCESS);
    EXPECT_EQ(DebugTexts(), std::vector<std::string>{"MUX-PIDList:256.0.1;0.1.0;"});
    // A single request gives one signal on the registration and one signalled event of the
    // debug-data type.
    EXPECT_EQ(pending_.Signals(), 1u);
    EXPECT_EQ(SignalledOfType(kDebugDataEventType), 1u);
}

TEST_F(DemuxNodesTest, MuxListTextEndsBeforeAnEntryTooLongToWrite) {
    Subscribe();
    // The middle entry's text would be far longer than the others. The text stops before it, and
    // the short entry after it is not written either.
    EXPECT_EQ(SetPidList({{1, 2, 3}, {65535, 65535, INT32_MIN}, {4, 5, 6}}), STATUS_SUCCESS);
    EXPECT_EQ(DebugTexts(), std::vector<std::string>{"MUX-PIDList:1.3.2;"});
}

TEST_F(DemuxNodesTest, MuxListEntriesAreOnlyThoseTheRequestHolds) {
    Subscribe();
    Bytes result(4, 0xEE);
    // The size field claims 100 entries; two were sent.
    ASSERT_EQ(SetPidList({{7, 8, 0}, {9, 10, 1}}, &result, 800).status, STATUS_SUCCESS);
    // The size field claims 800 bytes, yet only the two entries in the request appear.
    EXPECT_EQ(DebugTexts(), std::vector<std::string>{"MUX-PIDList:7.0.8;9.1.10;"});
}

TEST_F(DemuxNodesTest, MuxEntriesEndMmiDialogsOncePerDialogAndRequest) {
    Subscribe();
    // Only type-0 entries with particular pid and program pairs close a dialog. PID 168 with
    // program 28229 closes nothing, so the pair matters, not the PID alone. Within one request
    // each dialog closes at most once: three entries on dialog 1 give 1, and five entries over
    // three dialogs give 3.
    const struct {
        const char* name;
        std::vector<Item> items;
        size_t closes;
    } cases[] = {
        {"PID 168 of program 12095 alone", {{168, 12095, 0}}, 1},
        {"PID 168 of program 12080 alone", {{168, 12080, 0}}, 1},
        {"PID 1101 of program 28211 alone", {{1101, 28211, 0}}, 1},
        {"one dialog-1 entry", {{701, 28112, 0}}, 1},
        {"PID 301 of program 28229 alone", {{301, 28229, 0}}, 1},
        {"PID 401 of program 28229 alone", {{401, 28229, 0}}, 1},
        {"the same entry as PSI", {{701, 28112, 1}}, 0},
        {"both dialog-1 entries and twice",
         {{701, 28112, 0}, {1101, 28211, 0}, {701, 28112, 0}},
         1},
        {"dialogs 0, 1 and 2",
         {{168, 12095, 0}, {168, 12080, 0}, {1101, 28211, 0}, {301, 28229, 0}, {401, 28229, 0}},
         3},
        {"no trigger", {{168, 28229, 0}, {301, 12095, 0}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The signalled queue keeps earlier cases' events, so each case counts only what it added.
        size_t before = SignalledOfType(kMmiCloseType);
        EXPECT_EQ(SetPidList(c.items), STATUS_SUCCESS);
        EXPECT_EQ(SignalledOfType(kMmiCloseType) - before, c.closes);
    }
}

TEST_F(DemuxNodesTest, AHundredThousandTriggeringEntriesRaiseOneCloseEvent) {
    Subscribe();
    // Every entry repeats one triggering pair, so the dialog closes once however many times the
    // pair appears.
    std::vector<Item> items(100000, Item{701, 28112, 0});
    EXPECT_EQ(SetPidList(items), STATUS_SUCCESS);
    EXPECT_EQ(SignalledOfType(kMmiCloseType), 1u);
    std::vector<std::string> texts = DebugTexts();
    ASSERT_EQ(texts.size(), 1u);
    // "MUX-PIDList:" is 12 characters and each "701.0.28112;" is 12 more, hence 12 + 100000 × 12.
    EXPECT_EQ(texts[0].size(), 12u + 100000u * 12u);
}

TEST_F(DemuxNodesTest, RecordsLeftQueuedGoWithTheFilterWhateverTheClosingOrder) {
    Subscribe();
    ASSERT_EQ(SetPidList({{701, 28112, 0}, {301, 28229, 0}}), STATUS_SUCCESS);
    ASSERT_EQ(DebugTexts().size(), 1u);
    // The filter goes first, its registration after; the verifier finds
    // every record freed.
    graph_ = TunerGraph{};
    pending_ = host::ks::EventRegistration{};
}

TEST_F(DemuxNodesTest, RecordsLeftQueuedGoWithASurpriseRemovedDevice) {
    Subscribe();
    ASSERT_EQ(SetPidList({{1101, 28211, 0}}), STATUS_SUCCESS);
    // The device is surprise-removed while the debug and close records are still queued. The
    // registration and the graph are released afterwards; DriverPoolBytes at 0 shows every pool
    // allocation was returned.
    unit().SurpriseRemove();
    Advance(host::Milliseconds(100));
    pending_ = host::ks::EventRegistration{};
    graph_ = TunerGraph{};
    Settle();
    EXPECT_EQ(DriverPoolBytes(), 0u);
}

TEST_F(DemuxNodesTest, MuxListReadsBackTheFixedEntries) {
    const Bytes fixed = {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                         0x00, 0x08, 0x29, 0x6E, 0x00, 0x00, 0x00, 0x00};
    // A whole GETPIDLIST reply needs 27 bytes. The size field at offset 4 of the output buffer
    // must also be at least 16: 26 bytes with 16, or 27 bytes with 8, both give
    // STATUS_BUFFER_OVERFLOW and an untouched buffer.
    const struct {
        const char* name;
        size_t length;
        uint32_t size_field;
        NTSTATUS status;
    } cases[] = {
        {"26 bytes", 26, 16, STATUS_BUFFER_OVERFLOW},
        {"buffer size field 8", 27, 8, STATUS_BUFFER_OVERFLOW},
        {"whole reply", 27, 16, STATUS_SUCCESS},
        {"larger buffer", 40, 100, STATUS_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes reply(c.length, 0xEE);
        // The size field is written into the output buffer before the call; sent keeps a copy to
        // show a refused reply changed nothing.
        Put<uint32_t>(reply, 4, c.size_field);
        Bytes sent = reply;
        host::ks::IoResult result =
            NodeMethod(kMuxNode, KSMETHODSETID_BdaMux, KSMETHOD_BDA_MUX_GETPIDLIST, {}, &reply);
        EXPECT_EQ(result.status, c.status);
        // The byte count is 27 for every case, refused or not.
        EXPECT_EQ(result.bytes, 27u) << "the size a whole reply needs";
        if (c.status != STATUS_SUCCESS) {
            EXPECT_EQ(reply, sent) << "nothing written";
            continue;
        }
        Bytes expected(8, 0);
        expected[4] = 16;
        expected.insert(expected.end(), fixed.begin(), fixed.end());
        // Only the first 24 bytes are compared: an 8-byte header that is all zero except 16 at
        // offset 4, then the 16 fixed bytes.
        EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 24), expected);
    }
    host::ks::IoResult size =
        NodeMethod(kMuxNode, KSMETHODSETID_BdaMux, KSMETHOD_BDA_MUX_GETPIDLIST, {}, nullptr);
    EXPECT_EQ(size.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(size.bytes, 12u);
}

TEST_F(DemuxNodesTest, TsSelectorAcceptsAnyTsidAndAnswersNoInformation) {
    Bytes tsid;
    Put<uint16_t>(tsid, 0, 0xBEEF);
    Bytes result(8, 0xEE);
    // Any TSID is accepted, and the 4-byte result comes back as zero.
    host::ks::IoResult set = NodeMethod(kTsSelectorNode, KSMETHODSETID_BdaTSSelector,
                                        KSMETHOD_BDA_TS_SELECTOR_SETTSID, tsid, &result);
    EXPECT_EQ(set.status, STATUS_SUCCESS);
    EXPECT_EQ(set.bytes, 4u);
    EXPECT_EQ(Bytes(result.begin(), result.begin() + 4), Bytes(4, 0));

    Bytes information(22, 0xEE);
    host::ks::IoResult get =
        NodeMethod(kTsSelectorNode, KSMETHODSETID_BdaTSSelector,
                   KSMETHOD_BDA_TS_SELECTOR_GETTSINFORMATION, {}, &information);
    // Asking for TS information succeeds with no bytes and leaves all 22 bytes of the buffer as
    // they were.
    EXPECT_EQ(get.status, STATUS_SUCCESS);
    EXPECT_EQ(get.bytes, 0u);
    EXPECT_EQ(information, Bytes(22, 0xEE));
}

}  // namespace
}  // namespace e2e
