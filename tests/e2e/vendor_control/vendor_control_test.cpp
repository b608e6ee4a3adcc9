// The vendor control property set as the application meets it on a filter:
// the sizes each property declares, the device information and signal
// summary, the queue of code reports the bridge sends, and the stored
// settings that redirect the bridge commands.
#include <gtest/gtest.h>

#include "driver/frontend/front_end.h"
#include "tests/e2e/vendor_control/vendor_fixture.h"

namespace e2e {
namespace {

class VendorControlTest : public VendorFixture {
  protected:
    // A unit with a status pipe: it downloads its firmware, comes back warm
    // and sends code reports.
    void PlugReportingUnit(std::vector<receiver::KeyPress> presses = {}) {
        // Variant 1 is the unit that downloads its firmware and comes back warm with a status
        // pipe. Its scripted presses arrive as code reports.
        receiver::ReceiverOptions options;
        options.variant = 1;
        options.key_presses = std::move(presses);
        Plug(std::move(options));
        ASSERT_TRUE(StatusReadPending());
        OpenVendorFilter();
    }
    // The low byte of i goes into byte 1 and the code is 0xC0DE0000 + i; for example i = 300 gives
    // byte 0x2C and code 0xC0DE012C. The 1 ms lets the pending status read complete and queue the
    // report.
    void InjectCode(uint32_t i) {
        unit().InjectCodeReport(static_cast<uint8_t>(i), 0xC0DE0000u + i);
        Advance(host::Milliseconds(1));
    }
    // The code of the oldest report, taken off the queue; 0 when none waits.
    uint32_t TakeCode() {
        // Word 0 is preset to 0xFFFFFFFF, so a 4 there proves the driver wrote its answer, with
        // the code at offset 4.
        Bytes data = VendorBuffer(VendorIdCodeReport, 0xFFFFFFFF);
        host::ks::IoResult result = Get(VendorIdCodeReport, &data);
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(result.bytes, 8u);
        EXPECT_EQ(Word(data, 0), 4u);
        return Word(data, 4);
    }
};

TEST_F(VendorControlTest, EveryPropertyDeclaresItsBufferForRequestAndData) {
    PlugRomUnit();
    OpenVendorFilter();
    for (ULONG id = 0; id < kVendorPropertyCount; ++id) {
        SCOPED_TRACE(id);
        // For each property, a request one byte short fails as an invalid buffer size, and data
        // one byte short fails as too small. Null data reports overflow together with the size
        // required.
        ULONG bytes = VendorBytes(id);
        Bytes data(bytes, 0);
        EXPECT_EQ(Vendor(filter_, id, KSPROPERTY_TYPE_SET, &data, bytes - 1).status,
                  STATUS_INVALID_BUFFER_SIZE);
        Bytes short_data(bytes - 1, 0);
        EXPECT_EQ(Set(id, &short_data).status, STATUS_BUFFER_TOO_SMALL);
        host::ks::IoResult size = Set(id, nullptr);
        EXPECT_EQ(size.status, STATUS_BUFFER_OVERFLOW);
        EXPECT_EQ(size.bytes, bytes);
    }
    // An id equal to the property count is past the set and is not found.
    EXPECT_EQ(Vendor(filter_, kVendorPropertyCount, KSPROPERTY_TYPE_GET, nullptr).status,
              STATUS_NOT_FOUND);
}

TEST_F(VendorControlTest, OnlyTheReadablePropertiesHaveAGet) {
    PlugRomUnit();
    OpenVendorFilter();
    const ULONG readable[] = {
        VendorIdDeviceInformation, VendorIdCodeReport,        VendorIdI2c,
        VendorIdSignalStatus,      VendorIdMessage,           VendorIdMessageAlternate,
        VendorIdSerialise,         VendorIdSerialiseAlternate};
    for (ULONG id = 0; id < kVendorPropertyCount; ++id) {
        SCOPED_TRACE(id);
        bool has_get =
            std::find(std::begin(readable), std::end(readable), id) != std::end(readable);
        ULONG flags = 0;
        Bytes data(sizeof flags);
        // Basic support returns the allowed flags. Every property allows Set; only the listed ones
        // add Get.
        Vendor(filter_, id, KSPROPERTY_TYPE_BASICSUPPORT, &data);
        std::memcpy(&flags, data.data(), sizeof flags);
        EXPECT_EQ(flags, (has_get ? KSPROPERTY_TYPE_GET : 0u) | KSPROPERTY_TYPE_SET);
    }
}

TEST_F(VendorControlTest, DeviceInformationTellsThatTheFirmwareRuns) {
    PlugRomUnit();
    OpenVendorFilter();
    Bytes data(kVendorBufferBytes, 0xEE);
    host::ks::IoResult result = Get(VendorIdDeviceInformation, &data);
    ASSERT_EQ(result.status, STATUS_SUCCESS);
    // The answer is 104 bytes, and word 0 counts the 100 after itself. Word 4 is 2 and byte 8 is
    // 1, with zeros up to 104.
    EXPECT_EQ(result.bytes, 104u);
    EXPECT_EQ(Word(data, 0), 100u);
    EXPECT_EQ(Word(data, 4), 2u);
    EXPECT_EQ(data[8], 1);
    EXPECT_EQ(Bytes(data.begin() + 9, data.begin() + 104), Bytes(95, 0));
    EXPECT_EQ(Bytes(data.begin() + 104, data.end()), Bytes(kVendorBufferBytes - 104, 0xEE))
        << "nothing past the answer comes back";
}

TEST_F(VendorControlTest, SignalStatusIsTheNodePropertiesFigures) {
    PlugRomUnit();
    OpenVendorFilter();
    // The reported bytes are not copies of the raw fields. Any nonzero lock, such as 0x5A, reports
    // as 1. The same raw 37/250 report 12/5 when unlocked but 95/82 when locked.
    const struct {
        UCHAR locked, strength, quality;
        uint8_t reported[3];
    } cases[] = {
        {0, 37, 250, {0, 12, 5}},
        {1, 37, 250, {1, 95, 82}},
        {0x5A, 9, 9, {1, 97, 91}},
    };
    for (const auto& c : cases) {
        context()->SignalStatus.Locked = c.locked;
        context()->SignalStatus.StrengthRaw = c.strength;
        context()->SignalStatus.QualityRaw = c.quality;
        Bytes data(kVendorBufferBytes, 0xEE);
        host::ks::IoResult result = Get(VendorIdSignalStatus, &data);
        ASSERT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(result.bytes, 7u);
        EXPECT_EQ(Word(data, 0), 3u);
        EXPECT_EQ(Bytes(data.begin() + 4, data.begin() + 7),
                  Bytes(std::begin(c.reported), std::end(c.reported)));
    }
    // Set on the signal status with word 0 = 3 is accepted.
    EXPECT_EQ(Set(VendorIdSignalStatus, VendorBuffer(VendorIdSignalStatus, 3)), STATUS_SUCCESS);
}

TEST_F(VendorControlTest, CodeReportsComeOutOldestFirstAndAFullQueueLosesTheOldest) {
    PlugReportingUnit();
    EXPECT_EQ(TakeCode(), 0u) << "an empty queue answers a zero code";
    // 300 reports into 256 slots: 300 - 256 = 44, so codes 44 to 299 remain, oldest first.
    for (uint32_t i = 0; i < 300; ++i) InjectCode(i);
    // 256 are kept; the first 44 were overwritten.
    for (uint32_t i = 44; i < 300; ++i) ASSERT_EQ(TakeCode(), 0xC0DE0000u + i) << i;
    EXPECT_EQ(TakeCode(), 0u);
    EXPECT_EQ(context()->CodeCount, 0);
}

TEST_F(VendorControlTest, ClearingTheQueueDropsWhatWaits) {
    PlugReportingUnit();
    for (uint32_t i = 0; i < 3; ++i) InjectCode(i);
    // A Set with word 0 = 0 empties the queue.
    EXPECT_EQ(Set(VendorIdCodeReport, VendorBuffer(VendorIdCodeReport, 0)), STATUS_SUCCESS);
    EXPECT_EQ(TakeCode(), 0u);
    InjectCode(7);
    EXPECT_EQ(TakeCode(), 0xC0DE0007u) << "the queue fills again from its start";
    // The new report took slot 0, so the write index is 1.
    EXPECT_EQ(context()->CodeWriteIndex, 1);
}

TEST_F(VendorControlTest, ScriptedKeyPressesReachTheApplication) {
    // The presses are listed out of time order. They reach the queue by time, so the 2 s press
    // comes first, and 4 s covers both.
    PlugReportingUnit({{host::Seconds(3), 0x0000A55A, 1}, {host::Seconds(2), 0x00001234, 1}});
    Advance(host::Seconds(4));
    EXPECT_EQ(TakeCode(), 0x00001234u);
    EXPECT_EQ(TakeCode(), 0x0000A55Au);
    EXPECT_EQ(TakeCode(), 0u);
}

TEST_F(VendorControlTest, SettingsAreStoredAndRedirectTheBridgeCommands) {
    PlugRomUnit();
    OpenVendorFilter();
    struct SettingCase {
        ULONG id;
        uint32_t word0;
        uint8_t value;
        NTSTATUS status;
        ULONG DeviceContext::*field;
        ULONG stored;
    };
    // Cases run in order, so each refused case checks that the value stored by the case before it
    // survives. Setting 5 needs word 0 = 5, settings 6 to 8 need 1, and a wrong word is refused.
    // For setting 8, value 1 stores 0 and value 2 stores 1.
    const SettingCase cases[] = {
        {VendorIdSetting5, 5, 0x42, STATUS_SUCCESS, &DeviceContext::VendorSetting5, 0x42},
        {VendorIdSetting5, 6, 0x43, STATUS_UNSUCCESSFUL, &DeviceContext::VendorSetting5, 0x42},
        {VendorIdSetting6, 1, 0x07, STATUS_SUCCESS, &DeviceContext::VendorSetting6, 0x07},
        {VendorIdSetting6, 2, 0x08, STATUS_UNSUCCESSFUL, &DeviceContext::VendorSetting6, 0x07},
        {VendorIdSetting7, 1, 0xFF, STATUS_SUCCESS, &DeviceContext::VendorSetting7, 0xFF},
        {VendorIdSetting8, 1, 1, STATUS_SUCCESS, &DeviceContext::VendorSetting8, 0},
        {VendorIdSetting8, 1, 2, STATUS_SUCCESS, &DeviceContext::VendorSetting8, 1},
        {VendorIdSetting8, 0, 1, STATUS_UNSUCCESSFUL, &DeviceContext::VendorSetting8, 1},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.id << " word " << c.word0);
        // CurrentDevice is cleared before each Set. Only a successful Set points it at this device
        // again.
        g_FrontEnd.CurrentDevice = nullptr;
        Bytes data = VendorBuffer(c.id, c.word0);
        data[4] = c.value;
        host::VirtualTime before = Now();
        EXPECT_EQ(Set(c.id, &data).status, c.status);
        EXPECT_EQ(context()->*c.field, c.stored);
        EXPECT_EQ(g_FrontEnd.CurrentDevice, NT_SUCCESS(c.status) ? ks_device() : nullptr);
        // Setting 5 pauses first, also when it refuses.
        if (c.id == VendorIdSetting5) {
            // At least 8 ms must pass, whether setting 5 stores or refuses.
            EXPECT_GE(Now() - before, host::Milliseconds(8));
        }
    }
    // This device is restored as the current one for whatever runs after the test.
    g_FrontEnd.CurrentDevice = ks_device();
}

}  // namespace
}  // namespace e2e
