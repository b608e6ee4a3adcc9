// USBD_ParseConfigurationDescriptorEx and USBD_CreateConfigurationRequestEx.
#include <gtest/gtest.h>

#include "host/kernel/pool.h"
#include "platform/usb.h"
#include "tests/host/usb/usb_test_device.h"
#include "tests/support/host_test.h"

namespace usb_test {
namespace {

// Tests the USBD helpers on the test configuration descriptor. Parsing returns the first interface
// descriptor, at or after a start address and within the total length, that matches every
// criterion other than -1. Creation builds one pool block tagged USBD. The block holds a
// select-configuration URB followed by one interface record per listed interface, each sized for
// its pipes. Creation also writes each record's address back into the list. Each test gets a fresh
// copy of the descriptor bytes, so tests can patch them without affecting one another.
class UsbdHelpersTest : public HostTest {
  protected:
    UsbdHelpersTest() : descriptor_(TestConfigurationDescriptor()) {}
    PUSB_CONFIGURATION_DESCRIPTOR configuration() {
        // The pointer is valid until descriptor_ is reassigned, so callers fetch it again after
        // each reset.
        return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(descriptor_.data());
    }
    std::vector<uint8_t> descriptor_;
};

struct ParseCase {
    const char* name;
    // Byte offset in the descriptor where the search starts.
    size_t start_offset;
    // A value of -1 for any criterion matches every interface.
    LONG number, alternate, interface_class, subclass, protocol;
    long found_offset;  // -1: none
};

class ParseTest : public UsbdHelpersTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseTest, FindsTheFirstInterfaceMatchingEveryGivenCriterion) {
    const ParseCase& c = GetParam();
    PUSB_INTERFACE_DESCRIPTOR found = USBD_ParseConfigurationDescriptorEx(
        configuration(), descriptor_.data() + c.start_offset, c.number, c.alternate,
        c.interface_class, c.subclass, c.protocol);
    if (c.found_offset < 0) {
        EXPECT_EQ(found, nullptr);
    } else {
        // The result must point into the caller's bytes, not into a copy.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(found), descriptor_.data() + c.found_offset);
    }
}

// Interface descriptors of the test configuration: alternate 0 at offset 9,
// alternate 1 at offset 18.
INSTANTIATE_TEST_SUITE_P(
    Criteria, ParseTest,
    ::testing::Values(ParseCase{"Any", 0, -1, -1, -1, -1, -1, 9},
                      ParseCase{"AlternateOne", 0, -1, 1, -1, -1, -1, 18},
                      ParseCase{"NumberAndAlternate", 0, 0, 1, -1, -1, -1, 18},
                      ParseCase{"ClassSubclassProtocol", 0, -1, -1, 0xFF, 0x12, 0x34, 18},
                      ParseCase{"NoSuchProtocol", 0, -1, -1, -1, -1, 0x99, -1},
                      ParseCase{"NoSuchInterface", 0, 1, -1, -1, -1, -1, -1},
                      ParseCase{"FromAfterTheFirst", 18, -1, -1, -1, -1, -1, 18},
                      ParseCase{"FromTheEndpoints", 27, -1, -1, -1, -1, -1, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbdHelpersTest, ParseStaysInsideTheTotalLength) {
    // A total length that ends inside the second interface descriptor hides it.
    descriptor_[2] = 22;
    // Bytes 2 and 3 hold the total length in little-endian order. The second interface descriptor
    // spans 18 to 27, so a total of 22 cuts it off.
    descriptor_[3] = 0;
    EXPECT_EQ(
        USBD_ParseConfigurationDescriptorEx(configuration(), configuration(), -1, 1, -1, -1, -1),
        nullptr);
    // A descriptor that claims no length ends the walk instead of looping on it.
    descriptor_ = TestConfigurationDescriptor();
    // Byte 9 is the length of the first interface descriptor, which comes before the alternate-1
    // descriptor at 18.
    descriptor_[9] = 0;
    EXPECT_EQ(
        USBD_ParseConfigurationDescriptorEx(configuration(), configuration(), -1, 1, -1, -1, -1),
        nullptr);
}

TEST_F(UsbdHelpersTest, CreateBuildsOneBlockWithInterfaceInformationSizedForItsPipes) {
    // Two interfaces are listed, and the zeroed third entry ends the list.
    USBD_INTERFACE_LIST_ENTRY list[3] = {};
    list[0].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(configuration(), configuration(), -1, 1, -1, -1, -1);
    list[1].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(configuration(), configuration(), -1, 0, -1, -1, -1);
    PURB urb = USBD_CreateConfigurationRequestEx(configuration(), list);
    ASSERT_NE(urb, nullptr);

    const size_t fixed = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    // Alternate 1 has four pipes and alternate 0 has none. The block is therefore the fixed part,
    // plus a record for 4 pipes, plus a record for 0 pipes.
    const size_t expected = fixed + GET_USBD_INTERFACE_SIZE(4) + GET_USBD_INTERFACE_SIZE(0);
    EXPECT_EQ(urb->UrbHeader.Length, expected);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, configuration());

    auto* base = reinterpret_cast<uint8_t*>(urb);
    // Interface records follow the fixed part in list order, and each list entry points to its own
    // record.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(list[0].Interface), base + fixed);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(list[1].Interface),
              base + fixed + GET_USBD_INTERFACE_SIZE(4));
    EXPECT_EQ(list[0].Interface->Length, GET_USBD_INTERFACE_SIZE(4));
    EXPECT_EQ(list[0].Interface->AlternateSetting, 1);
    EXPECT_EQ(list[0].Interface->NumberOfPipes, 4u);
    // Every pipe starts with the default maximum transfer size.
    for (ULONG i = 0; i < 4; ++i)
        EXPECT_EQ(list[0].Interface->Pipes[i].MaximumTransferSize,
                  USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    EXPECT_EQ(list[1].Interface->Length, GET_USBD_INTERFACE_SIZE(0));

    // The URB and all its records share a single allocation.
    std::vector<host::PoolBlock> blocks = host().pool().Blocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].address, urb);
    EXPECT_EQ(blocks[0].tag, host::MakeTag("USBD"));
    EXPECT_EQ(blocks[0].size, expected);

    ExFreePool(urb);
    EXPECT_EQ(host().pool().OutstandingBlocks(), 0u);
}

TEST_F(UsbdHelpersTest, ALeakedRequestShowsInThePoolReportUnderItsTag) {
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    list[0].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(configuration(), configuration(), -1, 1, -1, -1, -1);
    PURB urb = USBD_CreateConfigurationRequestEx(configuration(), list);
    std::vector<std::string> report = host().pool().OutstandingReport();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_NE(report[0].find("'USBD'"), std::string::npos) << report[0];
    // Freed after the check, so the test itself leaves no block behind.
    ExFreePool(urb);
}

TEST_F(UsbdHelpersTest, CreateFailsCleanlyWhenThePoolDoes) {
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    list[0].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(configuration(), configuration(), -1, 1, -1, -1, -1);
    // Makes the allocation inside the create call fail.
    host().pool().FailNthAllocation(1);
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration(), list), nullptr);
    // On failure, no record address is written back into the list.
    EXPECT_EQ(list[0].Interface, nullptr);
}

}  // namespace
}  // namespace usb_test
