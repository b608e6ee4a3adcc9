/*
 * Exercises IoRegisterDeviceInterface and IoSetDeviceInterfaceState against host().interfaces().
 * SetUp gives a bus device object an instance path. Register asks for a link name for one
 * interface class, checks how the name was allocated, frees it and returns it as narrow text. The
 * tests check the name's shape, that registering again keeps one entry, the enabled state, and
 * that an unfreed name shows up in the final checks.
 */
#include "host/io/device_interfaces.h"

#include <string>

#include "host/io/io_manager.h"
#include "host/kernel/pool.h"
#include "platform/kernel.h"
#include "tests/host/kernel_test.h"

namespace {

const GUID kReceiverInterface = {
    0xC82357CB, 0x9B4E, 0x4149, {0x88, 0xE1, 0xBF, 0xD5, 0xD3, 0x93, 0x72, 0x8D}};

class DeviceInterfaceTest : public KernelTest {
  protected:
    void SetUp() override {
        bus_ = host::CreateDriverObject("\\Driver\\bus");
        pdo_ = host::CreateDeviceObject(bus_, 1, 0);
        host::SetInstancePath(pdo_, "USB\\VID_5D2E&PID_0B41\\5&1a2b3c4d&0&1");
    }
    void TearDown() override {
        host::DeleteDriverObject(bus_);
        KernelTest::TearDown();
    }

    // A null reference leaves the reference string out of the call. The name must be a live pool
    // block whose MaximumLength leaves two bytes past Length for the terminator. Length / 2 UTF-16
    // units are copied one to one into chars, which holds for these ASCII names.
    std::string Register(const char16_t* reference = nullptr) {
        UNICODE_STRING link{};
        UNICODE_STRING ref;
        RtlInitUnicodeString(&ref, reference);
        EXPECT_EQ(IoRegisterDeviceInterface(pdo_, &kReceiverInterface,
                                            reference == nullptr ? nullptr : &ref, &link),
                  STATUS_SUCCESS);
        EXPECT_TRUE(host().pool().IsLiveBlock(link.Buffer)) << "the name is pool memory";
        EXPECT_EQ(link.MaximumLength, link.Length + 2);
        std::string name(link.Buffer, link.Buffer + link.Length / 2);
        RtlFreeUnicodeString(&link);
        return name;
    }

    PDRIVER_OBJECT bus_ = nullptr;
    PDEVICE_OBJECT pdo_ = nullptr;
};

TEST_F(DeviceInterfaceTest, TheNameComesFromTheInstancePathAndClass) {
    EXPECT_EQ(Register(),
              "\\??\\USB#VID_5D2E&PID_0B41#5&1a2b3c4d&0&1#{c82357cb-9b4e-4149-88e1-bfd5d393728d}");
    EXPECT_EQ(Register(u"Global"),
              "\\??\\USB#VID_5D2E&PID_0B41#5&1a2b3c4d&0&1#{c82357cb-9b4e-4149-88e1-bfd5d393728d}"
              "\\Global");
}

TEST_F(DeviceInterfaceTest, RegisteringTwiceGivesTheSameName) {
    std::string first = Register();
    EXPECT_EQ(Register(), first);
    EXPECT_EQ(host().interfaces().List().size(), 1u);
}

TEST_F(DeviceInterfaceTest, StateFollowsEnableAndDisable) {
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kReceiverInterface, nullptr, &link), STATUS_SUCCESS);
    // A newly registered interface starts disabled. Enabling it twice succeeds and still counts it
    // once among the enabled interfaces of its class.
    EXPECT_FALSE(host().interfaces().List()[0].enabled);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS) << "enabling again";
    EXPECT_EQ(host().interfaces().EnabledOfClass(kReceiverInterface).size(), 1u);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
    EXPECT_TRUE(host().interfaces().EnabledOfClass(kReceiverInterface).empty());
    RtlFreeUnicodeString(&link);

    UNICODE_STRING unknown;
    RtlInitUnicodeString(&unknown, u"\\??\\USB#nothing");
    // A link name that no registration produced is reported as not found.
    EXPECT_EQ(IoSetDeviceInterfaceState(&unknown, TRUE), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(DeviceInterfaceTest, ANameNotFreedIsALeak) {
    UNICODE_STRING link{};
    ASSERT_EQ(IoRegisterDeviceInterface(pdo_, &kReceiverInterface, nullptr, &link), STATUS_SUCCESS);
    // The unfreed link buffer is the only finding, and it is named by its pool tag 'DevI'.
    std::vector<std::string> problems = host().verifier().FinalChecks();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("tag 'DevI'"), std::string::npos) << problems[0];
    RtlFreeUnicodeString(&link);
}

}  // namespace
