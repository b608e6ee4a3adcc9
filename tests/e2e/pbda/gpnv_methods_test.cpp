// The media center reads, writes and enumerates a filter's name/value table
// through the GPNV method set: exact replies with their sizes, short
// buffers, names matched with and without case, the hidden pages, the update
// queue, and the GPNVConfig switch that hides the dialog methods.
#include <gtest/gtest.h>

#include "driver/pbda/events/event_types.h"
#include "tests/e2e/pbda/media_center_fixture.h"

namespace e2e {
namespace {

class GpnvMethodsTest : public MediaCenterFixture {};

// GetValue matches names without regard to case: the lowercase name finds "DU RADEDOD DMB-TH", 17
// characters plus NUL, so size is 36 bytes and the reply counts 36 + 11 = 47 bytes, the string
// plus the 11 bytes every reply counts besides it.
TEST_F(GpnvMethodsTest, GetValueFindsANameWithoutRegardToCase) {
    host::ks::FilterHandle filter = InstallAndOpen();
    GPNVReply reply = GetValue(filter, u"pbda:/nv/variable/model name");
    EXPECT_EQ(reply.io.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.result, 0u);
    EXPECT_EQ(reply.size, 36u);
    EXPECT_EQ(reply.io.bytes, 47u);
    EXPECT_EQ(reply.text, u"DU RADEDOD DMB-TH");
}

struct GetValueCase {
    const char* what;
    std::u16string name;
    uint32_t capacity;
    // Zero lets GetValue pick max(capacity + 11, 12); for capacity 64 that is a 75-byte buffer.
    ULONG length;  // 0: capacity + 11
    NTSTATUS status;
    uint32_t result;
    uint32_t size;
    ULONG bytes;
    // When false the request ends right after the name's last character with no NUL, and even a
    // known name is then not found.
    bool terminated;
};

TEST_F(GpnvMethodsTest, GetValueAnswersWithTheSizeOfWhatItHasOrNeeds) {
    // "47891" is 5 characters plus NUL, 12 bytes, so a full reply needs 12 + 11 = 23 bytes.
    // Capacity 2 or a 22-byte buffer overflows yet still reports size 12 and 23 bytes, while
    // capacity 12 in a 23-byte buffer is exactly enough. Missed names and empty values answer size
    // 0 and 11 bytes.
    const GetValueCase cases[] = {
        {"an empty value", u"PBDA:/NV/Variable/Connector Id", 64, 0, STATUS_SUCCESS, 0, 0, 11,
         true},
        {"an unknown name", u"PBDA:/NV/Variable/Colour", 64, 0, STATUS_SUCCESS, kNameNotFound, 0,
         11, true},
        {"a capacity too small", u"PBDA:/NV/Variable/Postal Code", 2, 0, STATUS_BUFFER_OVERFLOW, 0,
         12, 23, true},
        {"a buffer too small for the capacity", u"PBDA:/NV/Variable/Postal Code", 64, 22,
         STATUS_BUFFER_OVERFLOW, 0, 12, 23, true},
        {"just enough", u"PBDA:/NV/Variable/Postal Code", 12, 23, STATUS_SUCCESS, 0, 12, 23, true},
        {"a name without its NUL", u"PBDA:/NV/Variable/Postal Code", 64, 0, STATUS_SUCCESS,
         kNameNotFound, 0, 11, false},
        {"a prefix of a name", u"PBDA:/NV/Variable/Postal", 64, 0, STATUS_SUCCESS, kNameNotFound, 0,
         11, true},
        {"a name that runs on past a known one", u"PBDA:/NV/Variable/Postal Codes", 64, 0,
         STATUS_SUCCESS, kNameNotFound, 0, 11, true},
    };
    host::ks::FilterHandle filter = InstallAndOpen();
    for (const GetValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        GPNVReply reply = GetValue(filter, c.name, c.capacity, c.length, c.terminated);
        EXPECT_EQ(reply.io.status, c.status);
        EXPECT_EQ(reply.result, c.result);
        EXPECT_EQ(reply.size, c.size);
        EXPECT_EQ(reply.io.bytes, c.bytes);
        // Only "just enough" both succeeds and has a non-empty value, so it alone has text to
        // compare.
        if (c.status == STATUS_SUCCESS && c.size != 0) {
            EXPECT_EQ(reply.text, u"47891");
        }
    }
}

TEST_F(GpnvMethodsTest, ATooSmallReplyCopiesNothingAndTheCallerSeesItsBufferOnly) {
    host::ks::FilterHandle filter = InstallAndOpen();
    // 36 bytes are needed; the caller offers them but gives a 40-byte buffer.
    MethodReply reply = Call(
        filter, KSMETHODSETID_BdaGPNVService, KSMETHOD_BDA_GPNV_GETVALUE,
        [] {
            // The name goes at byte 40, where GetValue also puts it; Call writes the KSMETHOD
            // header over the start of these zero bytes.
            std::vector<uint8_t> request(40, 0);
            // The name is ASCII, so each UTF-16 unit is its low byte followed by a zero high byte.
            for (char16_t c : std::u16string(u"PBDA:/NV/Variable/Model Name"))
                request.insert(request.end(), {static_cast<uint8_t>(c), 0});
            request.insert(request.end(), {0, 0});
            return request;
        }(),
        StringReplyBuffer(36, 40), 40);
    // The 40-byte buffer is 7 short of the 47 needed. The reply sets the result to 0, leaves the
    // size field at 36 and zeroes only the first character, so bytes 10 to 39 keep the 0xEE fill.
    EXPECT_EQ(reply.io.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(reply.io.bytes, 47u);
    ASSERT_EQ(reply.data.size(), 40u);
    EXPECT_EQ(U32At(reply.data, 0), 0u);
    EXPECT_EQ(U32At(reply.data, 4), 36u);
    EXPECT_EQ(reply.data[8], 0) << "the string is emptied";
    EXPECT_EQ(reply.data[9], 0);
    EXPECT_EQ(std::vector<uint8_t>(reply.data.begin() + 10, reply.data.end()),
              std::vector<uint8_t>(30, 0xEE))
        << "nothing of the value is copied";
}

TEST_F(GpnvMethodsTest, SetValueReplacesTheValueOfAnExactNameInThisFilterOnly) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::FilterHandle other = OpenFilter();
    // SetValue matches names with case: the lowercase name still answers success with result 0 in
    // 4 bytes, but the value does not change.
    MethodReply lower = SetValue(filter, u"pbda:/nv/variable/postal code", u"10115");
    EXPECT_EQ(lower.io.status, STATUS_SUCCESS);
    EXPECT_EQ(lower.io.bytes, 4u);
    EXPECT_EQ(U32At(lower.data, 0), 0u);
    EXPECT_EQ(GetValue(filter, u"PBDA:/NV/Variable/Postal Code").text, u"47891")
        << "SetValue matches with case";

    MethodReply set = SetValue(filter, u"PBDA:/NV/Variable/Postal Code", u"10115");
    EXPECT_EQ(set.io.status, STATUS_SUCCESS);
    EXPECT_EQ(U32At(set.data, 0), 0u);
    GPNVReply reply = GetValue(filter, u"PBDA:/NV/Variable/Postal Code");
    EXPECT_EQ(reply.text, u"10115");
    EXPECT_EQ(reply.size, 12u);
    // A second filter opened after the first keeps its own table, so its value is still "47891".
    EXPECT_EQ(GetValue(other, u"PBDA:/NV/Variable/Postal Code").text, u"47891");

    // An empty value empties the entry.
    EXPECT_EQ(SetValue(filter, u"PBDA:/NV/Variable/Postal Code", u"").io.status, STATUS_SUCCESS);
    reply = GetValue(filter, u"PBDA:/NV/Variable/Postal Code");
    // An emptied entry answers like the empty Connector Id value in the table above: size 0 and 11
    // bytes.
    EXPECT_EQ(reply.size, 0u);
    EXPECT_EQ(reply.io.bytes, 11u);
}

TEST_F(GpnvMethodsTest, SetValueIgnoresLengthsThatDoNotFitItsRequest) {
    host::ks::FilterHandle filter = InstallAndOpen();
    const std::u16string name = u"PBDA:/NV/Variable/Postal Code";
    struct Lengths {
        uint32_t name_bytes;
        uint32_t value_bytes;
    };
    // The request holds the name, a 10-byte value and the 9-byte allowance.
    const Lengths cases[] = {
        {static_cast<uint32_t>(name.size() * 2), 11},
        {static_cast<uint32_t>(name.size() * 2), 0xFFFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFF},
        {0xFFFFFFF0, 0x20},
    };
    // Each case declares a length that disagrees with what the request holds (58 name bytes, 10
    // value bytes, 9 allowance bytes). Some sums wrap in 32 bits: 0xFFFFFFF0 + 0x20 is 0x10, and
    // 0xFFFFFFFF + 0xFFFFFFFF is 0xFFFFFFFE. Each case still answers success with result 0.
    for (const Lengths& c : cases) {
        SCOPED_TRACE(c.value_bytes);
        std::vector<uint8_t> request(48, 0);
        PutU32(request, 40, c.name_bytes);
        PutU32(request, 44, c.value_bytes);
        for (char16_t ch : name + u"10115")
            request.insert(request.end(), {static_cast<uint8_t>(ch), 0});
        request.resize(request.size() + 9, 0);
        MethodReply reply = Call(filter, KSMETHODSETID_BdaGPNVService, KSMETHOD_BDA_GPNV_SETVALUE,
                                 request, std::vector<uint8_t>(4, 0xEE), 4);
        EXPECT_EQ(reply.io.status, STATUS_SUCCESS);
        EXPECT_EQ(reply.io.bytes, 4u);
        EXPECT_EQ(U32At(reply.data, 0), 0u);
    }
    // None of the malformed requests changed the stored value.
    EXPECT_EQ(GetValue(filter, name).text, u"47891");
}

struct IndexCase {
    uint32_t index;
    uint32_t capacity;
    NTSTATUS status;
    uint32_t result;
    uint32_t size;
    ULONG bytes;
    std::u16string name;
};

// The pages behind index 23 are reached by name alone: their indexes answer
// as one past the table does, without the size of a name they do not give.
TEST_F(GpnvMethodsTest, NameFromIndexEnumeratesTheVariablesAndMethodsOnly) {
    // Sizes are UTF-16 bytes with the NUL: index 0's 30-character name takes 62 bytes, and the
    // reply counts 73. Capacity 61 is one short, so the reply overflows and leaves the caller's
    // 0x12345678 result and 0x3D capacity in place. From index 24 on, any index answers
    // kNoNameAtIndex with size 1 and 12 bytes. That fits capacity 2 but not capacity 0.
    const IndexCase cases[] = {
        {0, 0x100, STATUS_SUCCESS, 0, 62, 73, u"PBDA:/NV/Variable/Connector Id"},
        {0, 61, STATUS_BUFFER_OVERFLOW, 0x12345678, 0x3D, 73, u""},
        {21, 0x100, STATUS_SUCCESS, 0, 58, 69, u"PBDA:/NV/Method/System Setup"},
        {23, 0x100, STATUS_SUCCESS, 0, 70, 81, u"PBDA:/NV/Variable/RESERVED_DYNAMIC"},
        {24, 0x100, STATUS_SUCCESS, kNoNameAtIndex, 1, 12, u""},
        {24, 2, STATUS_SUCCESS, kNoNameAtIndex, 1, 12, u""},
        {29, 2, STATUS_SUCCESS, kNoNameAtIndex, 1, 12, u""},
        {30, 0x100, STATUS_SUCCESS, kNoNameAtIndex, 1, 12, u""},
        {0xFFFFFFFF, 2, STATUS_SUCCESS, kNoNameAtIndex, 1, 12, u""},
        {30, 0, STATUS_BUFFER_OVERFLOW, 0x12345678, 0, 12, u""},
    };
    host::ks::FilterHandle filter = InstallAndOpen();
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << ", capacity " << c.capacity);
        GPNVReply reply = NameFromIndex(filter, c.index, c.capacity);
        EXPECT_EQ(reply.io.status, c.status);
        EXPECT_EQ(reply.io.bytes, c.bytes);
        EXPECT_EQ(reply.result, c.result);
        // On overflow the size field holds the caller's own capacity, so only successes check size
        // and text. A size of 1 is below the 2 bytes ReadStringReply needs, so the text stays
        // empty.
        if (c.status == STATUS_SUCCESS) {
            EXPECT_EQ(reply.size, c.size);
            EXPECT_EQ(reply.text, c.name);
        }
    }
}

TEST_F(GpnvMethodsTest, WithoutAnUpdateTheUpdateNameAnswersNoMoreEntriesEveryTime) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::EventRegistration registration = Subscribe(filter);
    // With nothing queued, every call answers STATUS_NO_MORE_ENTRIES with 12 bytes.
    for (int i = 0; i < 3; ++i) {
        MethodReply reply = UpdateName(filter);
        EXPECT_EQ(reply.io.status, STATUS_NO_MORE_ENTRIES);
        EXPECT_EQ(reply.io.bytes, 12u);
    }
    // The filter's event state is free again: a dialog still opens.
    EXPECT_EQ(U32At(SetValue(filter, kSetupMethod, u"").data, 0), 2u);
    // Each dialog SetValue signals the pending event once, as the GPNVConfig test counts, so this
    // single signal shows that the three empty UpdateName calls raised none.
    EXPECT_EQ(registration.Signals(), 1u);
}

TEST_F(GpnvMethodsTest, AnUpdateNameWaitsForABufferThatHoldsIt) {
    host::ks::FilterHandle filter = InstallAndOpen();
    host::ks::EventRegistration registration = Subscribe(filter);
    const std::u16string name = u"PBDA:/NV/Variable/Postal Code";
    {
        // The update goes straight into the filter's GPNV events manager under EventLock, the way
        // a producer inside the driver queues one.
        TunerFilter* context = Context(filter);
        KIRQL old;
        KeAcquireSpinLock(&context->EventLock, &old);
        EventRecord* record = AllocateEventRecord(
            kGPNVUpdateEventType, static_cast<ULONG>((name.size() + 1) * 2), name.c_str());
        EXPECT_EQ(context->m_FilterGPNVEventsManager.QueueEvent(record), STATUS_SUCCESS);
        KeReleaseSpinLock(&context->EventLock, old);
    }
    // The name is 29 characters, so with its NUL it takes 60 bytes, and a reply needs 71.
    const uint32_t size = static_cast<uint32_t>((name.size() + 1) * 2);
    // Capacity 59 is one short whatever the buffer length. Each overflow reports the 71 bytes
    // needed and leaves the update queued for the successful call below.
    for (ULONG length : {size + 10, size + 11}) {
        MethodReply reply = UpdateName(filter, size - 1, length);
        EXPECT_EQ(reply.io.status, STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(reply.io.bytes, size + 11);
    }
    // Enough capacity still fails when the buffer is 70 bytes, one short of 71.
    EXPECT_EQ(UpdateName(filter, size, size + 10).io.status, STATUS_BUFFER_OVERFLOW);

    GPNVReply reply = ReadStringReply(UpdateName(filter, size, size + 11));
    EXPECT_EQ(reply.io.status, STATUS_SUCCESS);
    EXPECT_EQ(reply.io.bytes, size + 11);
    EXPECT_EQ(reply.result, 0u);
    EXPECT_EQ(reply.size, size);
    EXPECT_EQ(reply.text, name);
    EXPECT_EQ(UpdateName(filter).io.status, STATUS_NO_MORE_ENTRIES) << "handed out once";
}

struct ConfigCase {
    const char* value;  // null: no value
    bool methods;
};

TEST_F(GpnvMethodsTest, GPNVConfigZeroHidesTheDialogMethods) {
    // Only the exact text "0" hides the methods; "00" and "0x" leave them shown, as "1" does.
    const ConfigCase cases[] = {{"0", false}, {"1", true}, {"00", true}, {"0x", true}};
    host::InstallPageService(host());
    PlugRomUnit();
    for (const ConfigCase& c : cases) {
        SCOPED_TRACE(c.value);
        // Each case sets the value before opening a new filter and subscribing to it, so each
        // case's answers and signal count start from that filter alone.
        host().registry().SetString(kInstanceKey, "GPNVConfig", c.value);
        host::ks::FilterHandle filter = OpenFilter();
        host::ks::EventRegistration registration = Subscribe(filter);
        EXPECT_EQ(NameFromIndex(filter, 21).text,
                  c.methods ? kSetupMethod : u"PBDA:/NV/Method/UnUsed Setup");
        EXPECT_EQ(NameFromIndex(filter, 22).text,
                  c.methods ? kDiagnosticsMethod : u"PBDA:/NV/Method/UnUsed Diagnostics");
        // When hidden, GetValue does not know the setup name, and both dialog SetValue calls
        // answer 0 and raise no signal. When shown, each answers 2 and signals once.
        EXPECT_EQ(GetValue(filter, kSetupMethod).result, c.methods ? 0u : kNameNotFound);
        EXPECT_EQ(U32At(SetValue(filter, kSetupMethod, u"").data, 0), c.methods ? 2u : 0u);
        EXPECT_EQ(U32At(SetValue(filter, kDiagnosticsMethod, u"").data, 0), c.methods ? 2u : 0u);
        EXPECT_EQ(registration.Signals(), c.methods ? 2u : 0u);
        // A hidden method is an ordinary entry under its new name.
        EXPECT_EQ(U32At(SetValue(filter, u"PBDA:/NV/Method/UnUsed Setup", u"x").data, 0), 0u);
    }
}

}  // namespace
}  // namespace e2e
