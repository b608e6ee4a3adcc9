// Plugging receivers: a cold bridge is loaded with its firmware and comes back
// warm; a warm one is brought into service at once; the variant decides the
// stream pipe and whether there is status polling.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

#include "driver/filter/filter_descriptors.h"
#include "driver/frontend/firmware.h"
#include "driver/frontend/front_end.h"
#include "tests/e2e/driver_fixture.h"

namespace e2e {
namespace {

using host::usb::BusSpeed;

class PlugTest : public DriverFixture {};

// The unit is attached without settling, and only plug and play is settled. The cold bridge's
// Start succeeds, yet nothing is offered: no factory, no interface, no status read and no working
// line.
TEST_F(PlugTest, ColdStartLoadsTheFirmwareAndOffersNothingYet) {
    receiver::Receiver& unit = NewUnit(1);
    Attach(BusSpeed::High, /*settle=*/false);
    host().pnp().Settle();

    // The cold device's Start has returned; the firmware has not booted yet.
    EXPECT_EQ(start_status(), STATUS_SUCCESS);
    ASSERT_NE(context(), nullptr);
    EXPECT_EQ(context()->IsWarm, 0u);
    EXPECT_EQ(unit.CurrentPersona(), receiver::Persona::Booting);
    EXPECT_TRUE(host().pnp().Factories(device()).empty());
    EXPECT_TRUE(EnabledInterfaces().empty());
    EXPECT_FALSE(StatusReadPending());
    EXPECT_EQ(DebugText().find("Wroking"), std::string::npos);
}

TEST_F(PlugTest, ColdUnitIsLoadedAndComesBackWarm) {
    // Variant 1 is the cold unit that needs its firmware loaded before it returns warm.
    receiver::Receiver& unit = Plug(1);

    // The boot loader got both images whole, and the firmware presents the
    // identity of the cold unit.
    EXPECT_EQ(unit.Chunks(1).received, 11u);
    // The boot loader received 11 chunks of image 1 and 69 of image 2, and refused none of either.
    EXPECT_EQ(unit.Chunks(2).received, 69u);
    EXPECT_EQ(unit.Chunks(1).refused + unit.Chunks(2).refused, 0u);
    EXPECT_TRUE(unit.FirmwareRunning());
    // After booting, the unit presents 0x5D2E / 0x0B41. The registry case "no values" below
    // expects the same pair.
    EXPECT_EQ(unit.Identity().vendor_id, 0x5D2E);
    EXPECT_EQ(unit.Identity().product_id, 0x0B41);

    ASSERT_NE(device(), host::ks::kNoDevice);
    EXPECT_EQ(start_status(), STATUS_SUCCESS);
    ASSERT_NE(context(), nullptr);
    EXPECT_EQ(context()->IsWarm, 1u);
    EXPECT_EQ(context()->BridgeVariant, kVariantVendorIdentity);
    // With this identity, streaming uses pipe 3 as a bulk pipe.
    EXPECT_EQ(bridge()->StreamPipeIndex, 3);
    EXPECT_EQ(bridge()->StreamPipeType, static_cast<ULONG>(UsbdPipeTypeBulk));

    // The front end is initialised in the chips themselves.
    EXPECT_TRUE(unit.Demodulator().microcode_running);
    EXPECT_FALSE(unit.Tuner().trace.empty());
    EXPECT_EQ(g_FrontEnd.CurrentDevice, ks_device());

    // Status polling runs: reports keep reaching the driver.
    EXPECT_TRUE(StatusReadPending());
    size_t reads = Transfers(kStatusEndpoint).size();
    Advance(host::Milliseconds(1000));
    // At least nine more status transfers in one second show that the status read is re-armed
    // again and again, not issued once.
    EXPECT_GE(Transfers(kStatusEndpoint).size(), reads + 9);
    EXPECT_TRUE(StatusReadPending());

    EXPECT_EQ(EnabledInterfaces().size(), 1u);
    EXPECT_EQ(context()->InterfaceRegistered, 1u);
    std::vector<host::ks::FilterFactoryInfo> factories = host().pnp().Factories(device());
    ASSERT_EQ(factories.size(), 1u);
    // The single factory is registered with the initial filter descriptor and the BDA template,
    // and its cached descriptor is the template's own filter descriptor.
    EXPECT_EQ(factories[0].initial_descriptor, &InitialFilterDescriptor);
    EXPECT_EQ(factories[0].bda_template, &BdaFilterTemplate);
    EXPECT_EQ(factories[0].cached_descriptor, BdaFilterTemplate.pFilterDescriptor);
}

TEST_F(PlugTest, UnitWithFirmwareInRomIsWarmWithoutAskingAndHasNoStatusPipe) {
    // Variant 3 has its firmware in ROM: the driver makes no firmware string request, sends no
    // image chunk, and streams from pipe 2.
    receiver::Receiver& unit = Plug(3);

    EXPECT_EQ(start_status(), STATUS_SUCCESS);
    EXPECT_EQ(FirmwareStringRequests(), 0u);
    EXPECT_EQ(unit.Chunks(1).received + unit.Chunks(2).received, 0u);
    ASSERT_NE(context(), nullptr);
    EXPECT_EQ(context()->IsWarm, 1u);
    EXPECT_EQ(context()->BridgeVariant, kVariantNoFirmware);
    EXPECT_EQ(bridge()->StreamPipeIndex, 2);

    // Even after half a second no status transfer appears, because this variant has no status
    // polling at all.
    Advance(host::Milliseconds(500));
    EXPECT_FALSE(StatusReadPending());
    EXPECT_TRUE(Transfers(kStatusEndpoint).empty());

    EXPECT_TRUE(unit.Demodulator().microcode_running);
    EXPECT_EQ(host().pnp().Factories(device()).size(), 1u);
    EXPECT_EQ(EnabledInterfaces().size(), 1u);
}

TEST_F(PlugTest, OtherIdentityStreamsFromPipeFour) {
    // Variant 2 presents another identity, which moves streaming to bulk pipe 4 while keeping
    // status polling.
    Plug(2);
    ASSERT_NE(context(), nullptr);
    EXPECT_EQ(context()->BridgeVariant, kVariantOtherIdentity);
    EXPECT_EQ(bridge()->StreamPipeIndex, 4);
    EXPECT_EQ(bridge()->StreamPipeType, static_cast<ULONG>(UsbdPipeTypeBulk));
    EXPECT_TRUE(StatusReadPending());
}

TEST_F(PlugTest, FullSpeedUnitStreamsIsochronouslyWithoutStatusPipe) {
    // At full speed, the vendor-identity unit streams isochronously on pipe 3.
    Plug(1, BusSpeed::Full);
    EXPECT_EQ(start_status(), STATUS_SUCCESS);
    ASSERT_NE(context(), nullptr);
    EXPECT_EQ(context()->BridgeVariant, kVariantVendorIdentity);
    EXPECT_EQ(bridge()->StreamPipeIndex, 3);
    EXPECT_EQ(bridge()->StreamPipeType, static_cast<ULONG>(UsbdPipeTypeIsochronous));
    // The other-speed configuration has no pipe 6.
    EXPECT_FALSE(StatusReadPending());
    EXPECT_EQ(EnabledInterfaces().size(), 1u);
}

TEST_F(PlugTest, WarmStartPrintsTheBannerThenTheWorkingLine) {
    Plug(3);
    // regex_match must cover the whole debug text, so no other output may appear. The build time
    // has the form "Mmm dd yyyy,hh:mm:ss", with a space-padded day, and each line ends in two
    // spaces and CR LF. The working line is matched exactly as the driver prints it.
    const std::regex expected(
        "QXR\\.BDA_DEBUG:  Build Version:1\\.8\\.36\\.148\\(For 64Bits System\\) , "
        "Build Time: [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4},[0-9]{2}:[0-9]{2}:[0-9]{2}  \r\n"
        "QXR\\.BDA_DEBUG:  \\*\\*\\* DMB-T : TKB7031A\\+LGS8G75\\+MAX2165 \\*\\*\\*  \r\n"
        "KA7P310M Device Wroking\\.\\.\\. \r\n");
    EXPECT_TRUE(std::regex_match(DebugText(), expected)) << DebugText();
}

// The registry may override the identity the firmware presents; the driver's
// variant follows what the unit then presents.
struct IdentityCase {
    const char* name;
    // std::nullopt means the value is not written to the registry at all.
    std::optional<uint32_t> vid;  // REG_DWORD, or no value at all
    std::optional<uint32_t> pid;
    uint16_t presented_vid;
    uint16_t presented_pid;
    UCHAR variant;
    LONG stream_pipe;
};

TEST_F(PlugTest, RegistryIdentityOverridesReachTheFirmware) {
    // The values 0xFFFF and 0 count as not set. A product value of 0x14321 is cut to its low 16
    // bits, 0x4321. Any override that takes effect makes the unit present another identity, so the
    // variant becomes kVariantOtherIdentity with pipe 4.
    const IdentityCase cases[] = {
        {"no values", std::nullopt, std::nullopt, 0x5D2E, 0x0B41, kVariantVendorIdentity, 3},
        {"0xFFFF is not set", 0xFFFF, 0xFFFF, 0x5D2E, 0x0B41, kVariantVendorIdentity, 3},
        {"0 is not set", 0, 0, 0x5D2E, 0x0B41, kVariantVendorIdentity, 3},
        {"vendor override", 0x1234, std::nullopt, 0x1234, 0x0B41, kVariantOtherIdentity, 4},
        {"product override, low 16 bits", std::nullopt, 0x14321, 0x5D2E, 0x4321,
         kVariantOtherIdentity, 4},
    };
    // Each case attaches a fresh unit with its own serial number.
    uint64_t serial = 1;
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Deleting and recreating the key keeps one case's values from reaching the next case.
        host().registry().DeleteKey(kSettingsKey);
        host().registry().CreateKey(kSettingsKey);
        if (c.vid) host().registry().SetDword(kSettingsKey, "USB_VID", *c.vid);
        if (c.pid) host().registry().SetDword(kSettingsKey, "USB_PID", *c.pid);

        NewUnit(1, serial++);
        Attach();
        EXPECT_EQ(unit().Identity().vendor_id, c.presented_vid);
        EXPECT_EQ(unit().Identity().product_id, c.presented_pid);
        // Image 1 carries the presented identity little-endian at kDescriptorImageIdentityOffset:
        // vendor in bytes 0 and 1, product in bytes 2 and 3. For example, 0x1234 is stored as 0x34
        // then 0x12.
        std::vector<uint8_t> image = unit().ReceivedImage(1);
        ASSERT_GE(image.size(), kDescriptorImageIdentityOffset + 4);
        const uint8_t* identity = &image[kDescriptorImageIdentityOffset];
        EXPECT_EQ(identity[0] | identity[1] << 8, c.presented_vid);
        EXPECT_EQ(identity[2] | identity[3] << 8, c.presented_pid);

        ASSERT_NE(context(), nullptr);
        EXPECT_EQ(context()->IsWarm, 1u);
        EXPECT_EQ(context()->BridgeVariant, c.variant);
        EXPECT_EQ(bridge()->StreamPipeIndex, c.stream_pipe);
    }
}

// USB_VID is read before USB_PID: once the first value has been read both
// values vanish, and only the vendor override reaches the firmware.
TEST_F(PlugTest, VendorIdentifierIsReadBeforeTheProductIdentifier) {
    host().registry().SetDword(kSettingsKey, "USB_VID", 0x1234);
    host().registry().SetDword(kSettingsKey, "USB_PID", 0x5678);
    int queries = 0;
    // On the second ZwQueryValueKey call both values are deleted. The first query therefore still
    // finds USB_VID = 0x1234, while the one that follows finds USB_PID gone, so the product keeps
    // 0x0B41.
    host().registry().SetCallObserver([&](const char* function) {
        if (std::string(function) != "ZwQueryValueKey" || ++queries != 2) return;
        host().registry().DeleteValue(kSettingsKey, "USB_VID");
        host().registry().DeleteValue(kSettingsKey, "USB_PID");
    });
    Plug(1);
    // The observer is removed before the local `queries`, which the lambda captures by reference,
    // goes out of scope.
    host().registry().SetCallObserver(nullptr);
    EXPECT_EQ(unit().Identity().vendor_id, 0x1234);
    EXPECT_EQ(unit().Identity().product_id, 0x0B41);
}

}  // namespace
}  // namespace e2e
