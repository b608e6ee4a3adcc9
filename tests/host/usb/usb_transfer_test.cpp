// Data transfers: bytes, lengths, wire latency, short and isochronous
// transfers, and the trace that records them.
#include "tests/host/usb/usb_bus_fixture.h"

namespace usb_test {
namespace {

using host::usb::BusSpeed;
using host::usb::Direction;
using host::usb::TraceEntry;
using host::usb::TransferKind;
using host::usb::TransferStatus;

// One bus speed, paired with the wire latency a transfer should take on it.
struct SpeedCase {
    BusSpeed speed;
    host::VirtualTime latency;
};

class WireLatencyTest : public UsbBusTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(WireLatencyTest, BulkOutAndInMoveTheBytesAfterTheWireLatency) {
    Plug(GetParam().speed);
    ASSERT_EQ(Configure().status, STATUS_SUCCESS);
    const host::VirtualTime start = clock().Now();

    uint8_t command[5] = {0x09, 0x00, 0xAB, 0xCD, 0xEF};
    URB out = BulkUrb(Pipe(kBulkOut), false, command, sizeof command);
    UrbRequest write(pdo_, &out);
    // Send returns STATUS_PENDING because even an answer given inside Submit reaches the caller
    // only after the wire latency.
    EXPECT_EQ(write.Send(), STATUS_PENDING);
    ASSERT_TRUE(write.Wait());
    EXPECT_EQ(write.status(), STATUS_SUCCESS);
    EXPECT_EQ(write.completed_at() - start, GetParam().latency);
    // The completion routine runs at DISPATCH_LEVEL.
    EXPECT_EQ(write.completion_irql(), DISPATCH_LEVEL);
    EXPECT_EQ(out.UrbBulkOrInterruptTransfer.TransferBufferLength, sizeof command);
    ASSERT_EQ(device_->received.size(), 1u);
    EXPECT_EQ(device_->received[0], std::vector<uint8_t>(command, command + sizeof command));

    uint8_t response[512] = {};
    URB in = BulkUrb(Pipe(kBulkIn), true, response, sizeof response);
    UrbRequest read(pdo_, &in);
    EXPECT_EQ(read.Send(), STATUS_PENDING);
    // The read's latency counts from when data is queued, 3 ms after Send, because until then the
    // read waits as on a NAK.
    const host::VirtualTime queued = clock().Now() + host::Milliseconds(3);
    clock().AdvanceBy(host::Milliseconds(3));
    EXPECT_FALSE(read.done()) << "completed before the device answered";
    device_->QueueIn(kBulkIn, {0x10, 0x20, 0x30});
    ASSERT_TRUE(read.Wait());
    EXPECT_EQ(read.status(), STATUS_SUCCESS);
    EXPECT_EQ(read.completed_at() - queued, GetParam().latency);
    // Only three bytes arrived, so the length drops to 3 and response[3] keeps its zero.
    EXPECT_EQ(in.UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
    EXPECT_EQ(response[0], 0x10);
    EXPECT_EQ(response[2], 0x30);
    EXPECT_EQ(response[3], 0x00);
}

// High speed answers after 125 µs, full speed after 1 ms.
INSTANTIATE_TEST_SUITE_P(Speeds, WireLatencyTest,
                         ::testing::Values(SpeedCase{BusSpeed::High, host::Microseconds(125)},
                                           SpeedCase{BusSpeed::Full, host::Milliseconds(1)}));

TEST_F(UsbBusTest, WireLatencyIsSetPerBusAndAddsToTheDevicesOwnDelay) {
    // Set before Plug, so the high-speed device plugged next uses 40 µs.
    bus().SetWireLatency(BusSpeed::High, host::Microseconds(40));
    Plug();
    Configure();
    device_->SetOutDelay(host::Milliseconds(2));
    const host::VirtualTime start = clock().Now();
    uint8_t byte = 1;
    URB out = BulkUrb(Pipe(kBulkOut), false, &byte, 1);
    UrbRequest write(pdo_, &out);
    write.Send();
    ASSERT_TRUE(write.Wait());
    // The wire latency adds to the device's own delay: 2 ms + 40 µs = 2.04 ms.
    EXPECT_EQ(write.completed_at() - start, host::Milliseconds(2) + host::Microseconds(40));
}

// Whether the read allows a short transfer, with the request and URB statuses that follow from it.
struct ShortCase {
    bool short_ok;
    NTSTATUS status;
    USBD_STATUS usbd_status;
};

class ShortTransferTest : public UsbBusTest, public ::testing::WithParamInterface<ShortCase> {};

TEST_P(ShortTransferTest, AShortReadReportsTheBytesThatArrived) {
    Plug();
    Configure();
    device_->QueueIn(kBulkIn, {1, 2, 3});
    uint8_t buffer[64] = {};
    URB in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer, GetParam().short_ok);
    EXPECT_EQ(SubmitAndWait(pdo_, &in), GetParam().status);
    EXPECT_EQ(in.UrbHeader.Status, GetParam().usbd_status);
    // In both cases the three bytes are copied and the length reads 3, even when the short read
    // fails.
    EXPECT_EQ(in.UrbBulkOrInterruptTransfer.TransferBufferLength, 3u);
    EXPECT_EQ(buffer[2], 3);
}

INSTANTIATE_TEST_SUITE_P(Flags, ShortTransferTest,
                         ::testing::Values(ShortCase{true, STATUS_SUCCESS, USBD_STATUS_SUCCESS},
                                           ShortCase{false, STATUS_UNSUCCESSFUL,
                                                     USBD_STATUS_ERROR_SHORT_TRANSFER}));

TEST_F(UsbBusTest, ADeviceStallIsAFailureWithTheStallStatus) {
    Plug();
    Configure();
    // An empty, stalled answer on the interrupt endpoint; BulkUrb also serves interrupt pipes,
    // since both use the same URB function.
    device_->QueueIn(kInterruptIn, {}, TransferStatus::Stall);
    uint8_t buffer[64];
    URB in = BulkUrb(Pipe(kInterruptIn), true, buffer, sizeof buffer);
    EXPECT_EQ(SubmitAndWait(pdo_, &in), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(in.UrbHeader.Status, USBD_STATUS_STALL_PID);
    // A stall moves no bytes, so the length becomes 0.
    EXPECT_EQ(in.UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
}

TEST_F(UsbBusTest, TheTraceHoldsEveryRequestWithTheBytesThatMoved) {
    Plug();
    Configure();
    // Cleared after Configure, so only the three data transfers below are traced.
    bus().ClearTrace();
    const host::VirtualTime start = clock().Now();

    uint8_t command[2] = {0x09, 0x00};
    URB out = BulkUrb(Pipe(kBulkOut), false, command, sizeof command);
    SubmitAndWait(pdo_, &out);
    device_->QueueIn(kBulkIn, {0xAA, 0x55});
    uint8_t buffer[512];
    URB in = BulkUrb(Pipe(kBulkIn), true, buffer, sizeof buffer);
    SubmitAndWait(pdo_, &in);
    device_->QueueIn(kInterruptIn, {0xBB, 1, 2, 3, 4, 5});
    URB status = BulkUrb(Pipe(kInterruptIn), true, buffer, 64);
    SubmitAndWait(pdo_, &status);

    std::vector<TraceEntry> trace = bus().Trace();
    ASSERT_EQ(trace.size(), 3u);
    EXPECT_EQ(trace[0].kind, TransferKind::Bulk);
    EXPECT_EQ(trace[0].endpoint, kBulkOut);
    EXPECT_EQ(trace[0].direction, Direction::Out);
    EXPECT_EQ(trace[0].requested, 2u);
    EXPECT_EQ(trace[0].actual, 2u);
    EXPECT_EQ(trace[0].data, (std::vector<uint8_t>{0x09, 0x00}));
    EXPECT_EQ(trace[0].port, port_);
    // submitted_ns is when the URB was sent, and time_ns is when it completed, 125 µs later.
    EXPECT_EQ(trace[0].submitted_ns, start);
    EXPECT_EQ(trace[0].time_ns, start + host::Microseconds(125));
    EXPECT_EQ(trace[1].kind, TransferKind::Bulk);
    EXPECT_EQ(trace[1].direction, Direction::In);
    EXPECT_EQ(trace[1].requested, 512u);
    EXPECT_EQ(trace[1].actual, 2u);
    EXPECT_EQ(trace[1].data, (std::vector<uint8_t>{0xAA, 0x55}));
    EXPECT_EQ(trace[1].status, STATUS_SUCCESS);
    // The entry's kind follows the endpoint, Interrupt here, even though BulkUrb built the URB.
    EXPECT_EQ(trace[2].kind, TransferKind::Interrupt);
    EXPECT_EQ(trace[2].endpoint, kInterruptIn);
    EXPECT_EQ(trace[2].data, (std::vector<uint8_t>{0xBB, 1, 2, 3, 4, 5}));

    std::vector<TraceEntry> bulk_in = bus().DataTransfers(kBulkIn);
    ASSERT_EQ(bulk_in.size(), 1u);
    EXPECT_EQ(bulk_in[0].data, trace[1].data);
    // DataTransfers filters by endpoint and, when given a port, by port as well; no transfer ran
    // on port_ + 1.
    EXPECT_TRUE(bus().DataTransfers(kBulkIn, port_ + 1).empty());
    // Describe gives the completion time, port, kind, direction, endpoint, actual and requested
    // bytes, and the status in hex.
    EXPECT_EQ(host::usb::Describe(trace[1]), "0.001000 s port 1 bulk IN ep 0x81 2/512 0x00000000");

    // Shrinking the capacity to 2 drops the oldest entry, so the bulk IN entry moves to the front.
    bus().SetTraceCapacity(2);
    ASSERT_EQ(bus().TraceSize(), 2u);
    EXPECT_EQ(bus().Trace()[0].data, trace[1].data) << "the oldest entry goes first";
    bus().ClearTrace();
    EXPECT_TRUE(bus().Trace().empty());
}

// Builds the isochronous URB inside storage, sized by GET_ISO_URB_SIZE for the packet count, and
// callers use storage as the URB. Packet i starts at i × slot, so four packets of 256 bytes sit at
// offsets 0, 256, 512 and 768.
URB IsochUrb(std::vector<uint8_t>& storage, USBD_PIPE_HANDLE pipe, void* buffer, ULONG slot,
             ULONG packets) {
    storage.assign(GET_ISO_URB_SIZE(packets), 0);
    auto* urb = reinterpret_cast<PURB>(storage.data());
    auto& iso = urb->UrbIsochronousTransfer;
    // The header length covers the whole storage, packet array included.
    iso.Hdr.Length = static_cast<USHORT>(storage.size());
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = pipe;
    iso.TransferFlags =
        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
    iso.TransferBuffer = buffer;
    iso.TransferBufferLength = slot * packets;
    iso.NumberOfPackets = packets;
    for (ULONG i = 0; i < packets; ++i) iso.IsoPacket[i].Offset = i * slot;
    return URB{};
}

TEST_F(UsbBusTest, AnIsochronousReadPlacesEachPacketAtItsOffset) {
    Plug(BusSpeed::Full);
    Configure();
    std::vector<uint8_t> storage;
    // Filled with 0xEE so that bytes no packet wrote stay recognisable.
    std::vector<uint8_t> buffer(4 * 256, 0xEE);
    IsochUrb(storage, Pipe(kIsochIn), buffer.data(), 256, 4);
    auto* urb = reinterpret_cast<PURB>(storage.data());

    // 100 bytes go to packet 0 and 256 to packet 2; packets 1 and 3 carry none, and packet 3
    // reports NotResponding.
    std::vector<uint8_t> wire(100, 0x11);
    wire.insert(wire.end(), 256, 0x33);
    device_->QueueIso({{100, TransferStatus::Success},
                       {0, TransferStatus::Success},
                       {256, TransferStatus::Success},
                       {0, TransferStatus::NotResponding}},
                      wire);
    EXPECT_EQ(SubmitAndWait(pdo_, urb), STATUS_SUCCESS);
    ASSERT_EQ(device_->submitted.size(), 1u);
    EXPECT_EQ(device_->submitted[0].iso_packets, 4u);
    EXPECT_EQ(device_->submitted[0].iso_packet_size, 256u);

    const auto& iso = urb->UrbIsochronousTransfer;
    // 100 + 0 + 256 + 0 = 356 bytes in all; packet 3 accounts for the single error.
    EXPECT_EQ(iso.TransferBufferLength, 356u);
    EXPECT_EQ(iso.ErrorCount, 1u);
    EXPECT_EQ(iso.IsoPacket[0].Length, 100u);
    EXPECT_EQ(iso.IsoPacket[1].Length, 0u);
    EXPECT_EQ(iso.IsoPacket[2].Length, 256u);
    EXPECT_EQ(iso.IsoPacket[3].Length, 0u);
    EXPECT_EQ(iso.IsoPacket[2].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(iso.IsoPacket[3].Status, USBD_STATUS_DEV_NOT_RESPONDING);
    // Packet 0 fills bytes 0 to 99 from offset 0, and packet 2 fills 512 to 767 from offset 512;
    // bytes 100 and 768 keep the fill value.
    EXPECT_EQ(buffer[99], 0x11);
    EXPECT_EQ(buffer[100], 0xEE) << "packet 0 spilled past its length";
    EXPECT_EQ(buffer[512], 0x33);
    EXPECT_EQ(buffer[767], 0x33);
    EXPECT_EQ(buffer[768], 0xEE);

    std::vector<TraceEntry> trace = bus().DataTransfers(kIsochIn);
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace[0].kind, TransferKind::Isoch);
    // The trace holds the packed 356 bytes, not the 1024-byte buffer.
    EXPECT_EQ(trace[0].actual, 356u);
    EXPECT_EQ(trace[0].data.size(), 356u);
}

TEST_F(UsbBusTest, AnIsochronousRequestWithoutPacketsIsRefused) {
    Plug(BusSpeed::Full);
    Configure();
    std::vector<uint8_t> storage;
    std::vector<uint8_t> buffer(256);
    IsochUrb(storage, Pipe(kIsochIn), buffer.data(), 256, 1);
    auto* urb = reinterpret_cast<PURB>(storage.data());
    // storage was sized for one packet, so both 0 and 2 are out of range and neither request
    // reaches the device.
    urb->UrbIsochronousTransfer.NumberOfPackets = 0;
    EXPECT_EQ(SubmitAndWait(pdo_, urb), STATUS_INVALID_PARAMETER);
    urb->UrbIsochronousTransfer.NumberOfPackets = 2;  // more than the URB holds
    EXPECT_EQ(SubmitAndWait(pdo_, urb), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(device_->submitted.empty());
}

}  // namespace
}  // namespace usb_test
