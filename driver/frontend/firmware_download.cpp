// Loading a cold bridge: both images in checksummed 50-byte chunks, then the
// command that starts the downloaded program.
#include "driver/device/device_context.h"
#include "driver/frontend/bridge_commands.h"
#include "driver/frontend/firmware.h"
#include "driver/usb/usb_bridge.h"

namespace {

constexpr ULONG kChunkData = 50;
constexpr ULONG kChunkOverhead = 3;  // code, count, checksum
constexpr ULONG kChunkResponseLength = 1;
constexpr UCHAR kChunkAccepted = 0x88;
constexpr UCHAR kImageComplete = 0x77;
constexpr ULONG kStartCommandLength = 2;

struct ImagePart {
    const UCHAR* Bytes;
    ULONG Size;
    UCHAR ChunkCode;
    UCHAR LastChunkCode;
};

bool SelectImage(ULONG Part, ImagePart* Image) {
    if (Part == 1) {
        *Image = {DescriptorImage, kDescriptorImageSize, BridgeCmdFirmwareChunk1,
                  BridgeCmdFirmwareLast1};
        return true;
    }
    if (Part == 2) {
        *Image = {CodeImage, kCodeImageSize, BridgeCmdFirmwareChunk2, BridgeCmdFirmwareLast2};
        return true;
    }
    return false;
}

}  // namespace

BOOLEAN SendFirmwareImage(PKSDEVICE Device, const char* Name, ULONG Part) {
    // The name only labels the image for people reading a trace; nothing is opened by it.
    UNREFERENCED_PARAMETER(Name);
    ImagePart image = {};
    if (!SelectImage(Part, &image)) return FALSE;

    UCHAR* chunk = g_FrontEnd.FirmwareCommandBuffer;
    for (ULONG offset = 0; offset < image.Size; offset += kChunkData) {
        ULONG count = image.Size - offset < kChunkData ? image.Size - offset : kChunkData;
        bool last = offset + count == image.Size;
        UCHAR sum = 0;
        chunk[0] = last ? image.LastChunkCode : image.ChunkCode;
        chunk[1] = static_cast<UCHAR>(count - 1);
        for (ULONG i = 0; i < count; ++i) {
            chunk[2 + i] = image.Bytes[offset + i];
            sum = static_cast<UCHAR>(sum + chunk[2 + i]);
        }
        chunk[2 + count] = sum;
        if (!BridgeSendCommand(chunk, count + kChunkOverhead, Device)) return FALSE;
        // A boot loader that answers nothing has still taken the chunk.
        if (BridgeReadResponse(chunk, kChunkResponseLength, Device) && chunk[0] != kChunkAccepted &&
            chunk[0] != kImageComplete)
            return FALSE;
    }
    return TRUE;
}

BOOLEAN DownloadFirmware(PKSDEVICE Device) {
    g_FrontEnd.CurrentDevice = Device;
    if (!SendFirmwareImage(Device, "rom.dat", 1)) return FALSE;
    if (!SendFirmwareImage(Device, "fw.bin", 2)) return FALSE;
    UCHAR* command = g_FrontEnd.FirmwareCommandBuffer;
    command[0] = BridgeCmdStartFirmware;
    command[1] = 0x00;
    if (!BridgeSendCommand(command, kStartCommandLength, Device)) return FALSE;
    return BridgeReadAck();
}

VOID WriteFirmwareIdentity(USHORT Vendor, USHORT Product) {
    UCHAR* identity = &DescriptorImage[kDescriptorImageIdentityOffset];
    identity[0] = static_cast<UCHAR>(Vendor);
    identity[1] = static_cast<UCHAR>(Vendor >> 8);
    identity[2] = static_cast<UCHAR>(Product);
    identity[3] = static_cast<UCHAR>(Product >> 8);
}

BOOLEAN LoadFirmware(PKSDEVICE Device) {
    AcquireFrontEnd(Device);
    // Another receiver's configuration may have written its identity into the
    // shared image since this device's own.
    DeviceContext* context = GetDeviceContext(Device);
    UsbBridge* bridge = context ? context->Bridge : nullptr;
    if (bridge) WriteFirmwareIdentity(bridge->FirmwareVendorId, bridge->FirmwareProductId);
    BOOLEAN loaded = DownloadFirmware(Device);
    ReleaseFrontEnd();
    return loaded;
}
