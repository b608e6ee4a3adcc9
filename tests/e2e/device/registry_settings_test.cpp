// The driver settings: a number from the first two data bytes of a value under
// the settings key, 0 whenever anything is missing.
#include "driver/device/registry_settings.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/e2e/driver_fixture.h"

namespace e2e {
namespace {

// One row of the table: the value written under the settings key, the identifier asked for, and
// the number ReadDriverParameter must return for it.
struct SettingCase {
    const char* name;
    const char* value_name;
    ULONG type;
    std::vector<uint8_t> data;
    ULONG identifier;
    ULONG expected;
};

class RegistrySettingsTest : public HostTest {};

TEST_F(RegistrySettingsTest, ReadsTheFirstTwoBytesOfTheNamedValue) {
    // Worked case: the REG_DWORD bytes 0x45, 0x23, 0x01, 0x00 give 0x2345, the first two data
    // bytes taken low byte first; the 134- and 135-byte rows sit on either side of the largest
    // value still read.
    const SettingCase cases[] = {
        {"a REG_DWORD gives its low 16 bits",
         "USB_VID",
         REG_DWORD,
         {0x45, 0x23, 0x01, 0x00},
         DriverParameterUsbVid,
         0x2345},
        {"one data byte", "USB_PID", REG_BINARY, {0x7F}, DriverParameterUsbPid, 0x7F},
        {"text gives its first character",
         "LANGUAGE",
         REG_SZ,
         {'C', 0, 'N', 0, 0, 0},
         DriverParameterLanguage,
         'C'},
        {"the largest value the buffer holds", "DriverMode", REG_BINARY,
         std::vector<uint8_t>(134, 0x11), DriverParameterDriverMode, 0x1111},
        {"one byte more does not fit", "TUNER_INIT_MODE", REG_BINARY,
         std::vector<uint8_t>(135, 0x11), DriverParameterTunerInitMode, 0},
        {"empty value", "USB_VID2", REG_BINARY, {}, DriverParameterUsbVid2, 0},
        {"second product id",
         "USB_PID2",
         REG_DWORD,
         {0xEF, 0xBE, 0, 0},
         DriverParameterUsbPid2,
         0xBEEF},
        {"an unknown identifier asks for UNKNOWPARAM",
         "UNKNOWPARAM",
         REG_DWORD,
         {0x55, 0, 0, 0},
         0x106,
         0x55},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting the key before each row keeps a value left by an earlier row from answering
        // this row's identifier.
        host().registry().DeleteKey(kSettingsKey);
        host().registry().SetValue(kSettingsKey, c.value_name, c.type, c.data);
        EXPECT_EQ(ReadDriverParameter(c.identifier), c.expected);
        // Each read must close the key handle it opened, whether or not it found the value.
        EXPECT_EQ(host().registry().OpenHandles(), 0u);
    }
}

TEST_F(RegistrySettingsTest, MissingKeyOrValueReadsAsZero) {
    const ULONG identifiers[] = {DriverParameterDriverMode,    DriverParameterUsbVid,
                                 DriverParameterUsbPid,        DriverParameterLanguage,
                                 DriverParameterTunerInitMode, DriverParameterUsbVid2,
                                 DriverParameterUsbPid2,       0x106};
    host().registry().DeleteKey(kSettingsKey);
    // With no key at all, every identifier, 0x106 included, reads as 0.
    for (ULONG identifier : identifiers) EXPECT_EQ(ReadDriverParameter(identifier), 0u);

    // The key now exists but holds none of the names asked for.
    host().registry().SetDword(kSettingsKey, "Unrelated", 7);
    for (ULONG identifier : identifiers) EXPECT_EQ(ReadDriverParameter(identifier), 0u);
    EXPECT_EQ(host().registry().OpenHandles(), 0u);
}

TEST_F(RegistrySettingsTest, NoPoolReadsAsZeroAndClosesTheKey) {
    host().registry().SetDword(kSettingsKey, "USB_VID", 0x1234);
    // Only allocations with the driver's tag fail, so the registry itself keeps working while the
    // driver's read runs out of pool.
    host().pool().FailAllocationsWithTag(kDriverPoolTag);
    EXPECT_EQ(ReadDriverParameter(DriverParameterUsbVid), 0u);
    host().pool().ClearFaults();
    EXPECT_EQ(host().registry().OpenHandles(), 0u);
    // Once the faults are cleared the same value reads normally, so the earlier 0 came from the
    // failed allocation alone.
    EXPECT_EQ(ReadDriverParameter(DriverParameterUsbVid), 0x1234u);
}

}  // namespace
}  // namespace e2e
