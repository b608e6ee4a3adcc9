// Plugging a device, its descriptors and the selection of its configuration.
#include <cstring>

#include "host/io/io_manager.h"
#include "tests/host/usb/usb_bus_fixture.h"

namespace usb_test {
namespace {

using host::usb::BusSpeed;

// Ports are numbered from 1 in attach order. The instance path joins the vendor and product IDs as
// four hex digits with the port number, so 0x5D2E and 0x0B41 on port 1 give
// USB\VID_5D2E&PID_0B41\1.
TEST_F(UsbBusTest, AttachCreatesAPdoNamedAfterTheDeviceAndItsPort) {
    Plug(BusSpeed::High, 0x5D2E, 0x0B41);
    ASSERT_NE(pdo_, nullptr);
    EXPECT_EQ(pdo_->StackSize, 1);
    EXPECT_EQ(pdo_->DriverObject, bus().DriverObject());
    EXPECT_EQ(host::InstancePath(pdo_), "USB\\VID_5D2E&PID_0B41\\1");
    EXPECT_EQ(listener_.events, std::vector<std::string>{"arrived 1"});

    // Plugging again overwrites device_, port_ and pdo_, so from here on the fixture refers to the
    // second device, on port 2.
    Plug(BusSpeed::Full, 0x0572, 0x6688);
    EXPECT_EQ(host::InstancePath(pdo_), "USB\\VID_0572&PID_6688\\2");
    EXPECT_EQ(bus().Ports(), (std::vector<host::usb::PortId>{1, 2}));
}

// One row of the descriptor table: the descriptor type and index asked for, the caller's buffer
// length, the expected IRP and URB statuses, and how many bytes the bus should report copied.
struct DescriptorCase {
    const char* name;
    UCHAR type;
    UCHAR index;
    ULONG buffer_length;
    NTSTATUS status;
    USBD_STATUS usbd_status;
    ULONG copied;
};

class DescriptorTest : public UsbBusTest, public ::testing::WithParamInterface<DescriptorCase> {};

// Every case must complete after exactly 250 microseconds of host time, at DISPATCH_LEVEL, with no
// byte written past the reported length.
TEST_P(DescriptorTest, CopiesAtMostTheBufferAfterTheControlLatency) {
    const DescriptorCase& c = GetParam();
    Plug();
    // Four extra guard bytes of 0xEE sit past the buffer length the URB is given, so any write
    // beyond the copied count shows up at buffer[c.copied].
    std::vector<uint8_t> buffer(c.buffer_length + 4, 0xEE);
    URB urb = DescriptorUrb(c.type, c.index, buffer.data(), c.buffer_length);
    UrbRequest request(pdo_, &urb);
    EXPECT_EQ(request.Send(), STATUS_PENDING);
    ASSERT_TRUE(request.Wait());
    EXPECT_EQ(request.status(), c.status);
    EXPECT_EQ(urb.UrbHeader.Status, c.usbd_status);
    EXPECT_EQ(urb.UrbControlDescriptorRequest.TransferBufferLength, c.copied);
    EXPECT_EQ(request.completed_at(), host::Microseconds(250));
    EXPECT_EQ(request.completion_irql(), DISPATCH_LEVEL);

    std::vector<uint8_t> expected;
    // The expected bytes come from the device model itself, cut to the copied length, so the table
    // needs only lengths and not descriptor contents.
    device_->GetDescriptor(c.type, c.index, 0, &expected);
    expected.resize(c.copied);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.copied), expected);
    EXPECT_EQ(buffer[c.copied], 0xEE) << "written past what the device sent";
}

// The rows cover these cases: the full 18-byte device descriptor, the same descriptor cut short by
// an 8-byte buffer, and the 9-byte configuration header. String 2 copies only its 10 bytes into a
// 136-byte buffer. String 9 stalls and copies nothing. Each row's name becomes the test name
// suffix.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, DescriptorTest,
    ::testing::Values(DescriptorCase{"Device", USB_DEVICE_DESCRIPTOR_TYPE, 0, 18, STATUS_SUCCESS, 0,
                                     18},
                      DescriptorCase{"DeviceIntoSmallBuffer", USB_DEVICE_DESCRIPTOR_TYPE, 0, 8,
                                     STATUS_SUCCESS, 0, 8},
                      DescriptorCase{"ConfigurationHeader", USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9,
                                     STATUS_SUCCESS, 0, 9},
                      DescriptorCase{"StringLongerBuffer", USB_STRING_DESCRIPTOR_TYPE, 2, 136,
                                     STATUS_SUCCESS, 0, 10},
                      DescriptorCase{"StalledString", USB_STRING_DESCRIPTOR_TYPE, 9, 136,
                                     STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Selecting alternate setting 1 must send SetConfiguration 1 and then SetInterface 0 1 to the
// device. The selection must report the interface's class triple and one pipe per endpoint, in the
// order the descriptor lists them.
TEST_F(UsbBusTest, SelectConfigurationFillsOnePipePerEndpointInDescriptorOrder) {
    Plug();
    Selection selection = Configure();
    ASSERT_EQ(selection.status, STATUS_SUCCESS);
    EXPECT_EQ(selection.usbd_status, USBD_STATUS_SUCCESS);
    EXPECT_NE(selection.configuration, nullptr);
    EXPECT_EQ(device_->control,
              (std::vector<std::string>{"SetConfiguration 1", "SetInterface 0 1"}));

    const USBD_INTERFACE_INFORMATION& interface = selection.interface;
    EXPECT_EQ(interface.AlternateSetting, 1);
    EXPECT_EQ(interface.Class, 0xFF);
    EXPECT_EQ(interface.SubClass, 0x12);
    EXPECT_EQ(interface.Protocol, 0x34);
    EXPECT_NE(interface.InterfaceHandle, nullptr);
    EXPECT_EQ(interface.NumberOfPipes, 4u);

    struct Expected {
        UCHAR address;
        USBD_PIPE_TYPE type;
        USHORT max_packet;
        UCHAR interval;
    };
    const Expected expected[] = {{kBulkIn, UsbdPipeTypeBulk, 512, 0},
                                 {kBulkOut, UsbdPipeTypeBulk, 512, 0},
                                 {kInterruptIn, UsbdPipeTypeInterrupt, 64, 4},
                                 {kIsochIn, UsbdPipeTypeIsochronous, 1024, 1}};
    ASSERT_EQ(selection.pipes.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const USBD_PIPE_INFORMATION& pipe = selection.pipes[i];
        EXPECT_EQ(pipe.EndpointAddress, expected[i].address);
        EXPECT_EQ(pipe.PipeType, expected[i].type);
        EXPECT_EQ(pipe.MaximumPacketSize, expected[i].max_packet);
        EXPECT_EQ(pipe.Interval, expected[i].interval);
        EXPECT_EQ(pipe.MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
        EXPECT_NE(pipe.PipeHandle, nullptr);
        // Every handle is compared with all earlier ones, so the four pipes must carry four
        // distinct handles.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(pipe.PipeHandle, selection.pipes[j].PipeHandle);
    }
}

// A MaximumTransferSize the caller writes into the request before submitting must survive
// selection, not be reset to the default.
TEST_F(UsbBusTest, SelectKeepsTheCallersMaximumTransferSize) {
    Plug();
    std::vector<uint8_t> descriptor = TestConfigurationDescriptor();
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(descriptor.data());
    // The second, zeroed entry terminates the interface list that
    // USBD_CreateConfigurationRequestEx reads.
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    list[0].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, 1, -1, -1, -1);
    // The request is allocated from pool and sized from the list; the test frees it with
    // ExFreePool after use.
    PURB select = USBD_CreateConfigurationRequestEx(configuration, list);
    for (ULONG i = 0; i < 4; ++i) list[0].Interface->Pipes[i].MaximumTransferSize = 0xFFFF;
    EXPECT_EQ(SubmitAndWait(pdo_, select), STATUS_SUCCESS);
    for (ULONG i = 0; i < 4; ++i)
        EXPECT_EQ(list[0].Interface->Pipes[i].MaximumTransferSize, 0xFFFFu);
    ExFreePool(select);
}

// An interface entry too short to hold its four pipe records must be refused synchronously, before
// any control request reaches the device.
TEST_F(UsbBusTest, SelectRefusesInterfaceInformationWithoutRoomForItsPipes) {
    Plug();
    std::vector<uint8_t> descriptor = TestConfigurationDescriptor();
    auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(descriptor.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {};
    list[0].InterfaceDescriptor =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, 1, -1, -1, -1);
    PURB select = USBD_CreateConfigurationRequestEx(configuration, list);
    // Room for three of the four pipes only.
    USHORT shortfall = sizeof(USBD_PIPE_INFORMATION);
    list[0].Interface->Length -= shortfall;
    // The URB length shrinks by the same amount, so the overall request stays consistent and only
    // the interface's room for pipes is short.
    select->UrbHeader.Length -= shortfall;

    UrbRequest request(pdo_, select);
    EXPECT_EQ(request.Send(), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(request.done());
    EXPECT_EQ(select->UrbHeader.Status, USBD_STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(device_->control.empty());
    ExFreePool(select);
}

// Selecting the configuration a second time must cancel a read still pending on an old pipe and
// replace every handle. Using an old handle afterwards must fail and produce exactly one verifier
// report naming the replaced configuration.
TEST_F(UsbBusTest, SelectingAgainRetiresTheEarlierPipes) {
    Plug();
    Configure();
    USBD_PIPE_HANDLE old_in = Pipe(kBulkIn);
    uint8_t buffer[64];
    URB pending = BulkUrb(old_in, true, buffer, sizeof buffer);
    UrbRequest read(pdo_, &pending);
    EXPECT_EQ(read.Send(), STATUS_PENDING);

    ASSERT_EQ(Configure().status, STATUS_SUCCESS);
    // A transfer cannot outlive its pipe.
    ASSERT_TRUE(read.done());
    EXPECT_EQ(read.status(), STATUS_CANCELLED);
    EXPECT_EQ(pending.UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_NE(Pipe(kBulkIn), old_in);

    // Reports must be captured before the stale submit, or the verifier report would fail the test
    // instead of being collected.
    ExpectReports();
    URB stale = BulkUrb(old_in, true, buffer, sizeof buffer);
    EXPECT_EQ(SubmitAndWait(pdo_, &stale), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(stale.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    std::vector<std::string> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("of a configuration that was replaced"), std::string::npos)
        << reports[0];
}

// Because the second Plug and Configure overwrite pdo_ and the pipes, this bulk OUT URB goes to
// the second device while carrying a handle from the first. The bus must refuse it before the
// device sees it, and the report must name port 1.
TEST_F(UsbBusTest, APipeHandleOfAnotherDeviceIsRefusedAndReported) {
    Plug();
    Configure();
    USBD_PIPE_HANDLE first_device_out = Pipe(kBulkOut);
    Plug();
    Configure();

    ExpectReports();
    uint8_t data[4] = {1, 2, 3, 4};
    URB urb = BulkUrb(first_device_out, false, data, sizeof data);
    EXPECT_EQ(SubmitAndWait(pdo_, &urb), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_INVALID_PIPE_HANDLE);
    EXPECT_TRUE(device_->submitted.empty());
    std::vector<std::string> reports = TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("of the device on port 1"), std::string::npos) << reports[0];
}

// make fills the zeroed URB, given the configured bulk IN and OUT handles and a 64-byte buffer.
struct MalformedCase {
    const char* name;
    std::function<void(URB&, USBD_PIPE_HANDLE in, USBD_PIPE_HANDLE out, void* buffer)> make;
    USBD_STATUS usbd_status;
};

class MalformedUrbTest : public UsbBusTest, public ::testing::WithParamInterface<MalformedCase> {};

// Each malformed URB must fail synchronously with STATUS_INVALID_PARAMETER. It must never reach
// the device, and its header must carry the row's own USBD status.
TEST_P(MalformedUrbTest, FailsAtOnceWithoutReachingTheDevice) {
    Plug();
    Configure();
    uint8_t buffer[64] = {};
    URB urb{};
    GetParam().make(urb, Pipe(kBulkIn), Pipe(kBulkOut), buffer);
    UrbRequest request(pdo_, &urb);
    EXPECT_EQ(request.Send(), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(request.done());
    EXPECT_EQ(urb.UrbHeader.Status, GetParam().usbd_status);
    EXPECT_TRUE(device_->submitted.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Urbs, MalformedUrbTest,
    ::testing::Values(MalformedCase{"HeaderTooShortForBulk",
                                    [](URB& u, USBD_PIPE_HANDLE in, USBD_PIPE_HANDLE, void* b) {
                                        u = BulkUrb(in, true, b, 64);
                                        // One byte short of a bulk transfer URB.
                                        u.UrbHeader.Length =
                                            sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER) - 1;
                                    },
                                    USBD_STATUS_INVALID_PARAMETER},
                      MalformedCase{"UnknownFunction",
                                    [](URB& u, USBD_PIPE_HANDLE in, USBD_PIPE_HANDLE, void* b) {
                                        u = BulkUrb(in, true, b, 64);
                                        u.UrbHeader.Function = 0x0099;
                                    },
                                    USBD_STATUS_INVALID_URB_FUNCTION},
                      MalformedCase{"InFlagOnOutPipe",
                                    [](URB& u, USBD_PIPE_HANDLE, USBD_PIPE_HANDLE out, void* b) {
                                        // The IN direction flag is paired with the OUT pipe's
                                        // handle.
                                        u = BulkUrb(out, true, b, 64);
                                    },
                                    USBD_STATUS_INVALID_PARAMETER},
                      MalformedCase{"NoBufferForLength",
                                    [](URB& u, USBD_PIPE_HANDLE in, USBD_PIPE_HANDLE, void*) {
                                        // A length of 64 with no buffer to hold it.
                                        u = BulkUrb(in, true, nullptr, 64);
                                    },
                                    USBD_STATUS_INVALID_PARAMETER},
                      MalformedCase{"NoPipeHandle",
                                    [](URB& u, USBD_PIPE_HANDLE, USBD_PIPE_HANDLE, void* b) {
                                        u = BulkUrb(nullptr, true, b, 64);
                                    },
                                    USBD_STATUS_INVALID_PIPE_HANDLE},
                      MalformedCase{"AbortHeaderTooShort",
                                    [](URB& u, USBD_PIPE_HANDLE, USBD_PIPE_HANDLE, void*) {
                                        u.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
                                        // The zeroed URB also has no pipe handle, yet the expected
                                        // status is INVALID_PARAMETER, so the header length must
                                        // be checked before the pipe handle.
                                        u.UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST) - 8;
                                    },
                                    USBD_STATUS_INVALID_PARAMETER}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace usb_test
