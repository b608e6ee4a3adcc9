// Image 1: the USB descriptors the bridge presents once our firmware runs.
// Two sets of descriptors back to back, each ending with a zero bLength: set 1
// at offset 0, set 2 (the one with strings) at offset 256. The configuration
// step writes the identity it wants presented into set 2's device descriptor
// before every download.
#include "driver/frontend/firmware.h"
#include "driver/frontend/image_builder.h"

namespace {

constexpr ULONG kDescriptorSetSize = 256;
constexpr ULONG kSet2Offset = kDescriptorSetSize;

constexpr USHORT kVendorId = 0x5D2E;
constexpr USHORT kProductIdSet1 = 0x0B30;
constexpr USHORT kProductIdSet2 = 0x0B3F;

enum : UCHAR {
    kTypeDevice = 1,
    kTypeConfiguration = 2,
    kTypeString = 3,
    kTypeInterface = 4,
    kTypeEndpoint = 5,
    kTypeDeviceQualifier = 6,
    kTypeOtherSpeedConfiguration = 7,
};

enum : UCHAR { kIsochronous = 1, kBulk = 2, kInterrupt = 3 };

constexpr UCHAR kVendorClass = 0xFF;
constexpr USHORT kUsb20 = 0x0200;
constexpr USHORT kDeviceRelease = 0x0100;
constexpr UCHAR kControlPacketSize = 64;
constexpr UCHAR kBusPowered = 0x80;
constexpr UCHAR kPower500mA = 250;  // in 2 mA units

constexpr UCHAR kDeviceLength = 18;
constexpr UCHAR kQualifierLength = 10;
constexpr UCHAR kConfigurationLength = 9;
constexpr UCHAR kInterfaceLength = 9;
constexpr UCHAR kEndpointLength = 7;

struct EndpointEntry {
    UCHAR Address;
    UCHAR Attributes;
    USHORT MaxPacket;
    UCHAR Interval;
};

// Alternate setting 1 at high speed, in the order that gives the driver its
// pipe indices.
constexpr EndpointEntry kHighSpeedEndpoints[] = {
    {0x81, kBulk, 512, 0},        // 0: command responses
    {0x01, kBulk, 512, 0},        // 1: commands
    {0x02, kBulk, 512, 0},        // 2: unused
    {0x86, kBulk, 512, 0},        // 3: transport stream, variant 1
    {0x88, kBulk, 512, 0},        // 4: transport stream, variant 2
    {0x0A, kBulk, 512, 0},        // 5: unused
    {0x8A, kInterrupt, 512, 11},  // 6: status reports
};

// The same alternate setting at full speed, where the stream of variant 1 is
// isochronous and there is no status pipe.
constexpr EndpointEntry kFullSpeedEndpoints[] = {
    {0x81, kBulk, 64, 0},           // 0: command responses
    {0x01, kBulk, 64, 0},           // 1: commands
    {0x86, kBulk, 64, 0},           // 2: unused
    {0x87, kIsochronous, 1020, 1},  // 3: transport stream, variant 1
    {0x0A, kBulk, 64, 0},           // 4: unused
};

// String descriptors by index; index 0 is the language list.
constexpr USHORT kLanguageEnglishUs = 0x0409;
constexpr const char* kStrings[] = {
    "QXR",         // 1: manufacturer
    "USB DEVICE",  // 2: product; the warm check reads it
    "00000001",    // 3: serial number
};

class DescriptorWriter {
  public:
    constexpr DescriptorWriter() : m_Writer(0x00) {}

    constexpr void DeviceDescriptor(USHORT ProductId) {
        m_Writer.Emit(kDeviceLength, kTypeDevice);
        m_Writer.EmitLe16(kUsb20);
        m_Writer.Emit(kVendorClass, 0x00, 0x00, kControlPacketSize);  // class, subclass, protocol
        m_Writer.EmitLe16(kVendorId);
        m_Writer.EmitLe16(ProductId);
        m_Writer.EmitLe16(kDeviceRelease);
        m_Writer.Emit(1, 2, 3);  // manufacturer, product and serial number strings
        m_Writer.Emit(1);        // configurations
    }

    constexpr void DeviceQualifier() {
        m_Writer.Emit(kQualifierLength, kTypeDeviceQualifier);
        m_Writer.EmitLe16(kUsb20);
        m_Writer.Emit(kVendorClass, 0x00, 0x00, kControlPacketSize);
        m_Writer.Emit(1, 0);  // configurations, reserved
    }

    // One configuration: interface 0 with an idle alternate setting 0 and the
    // working alternate setting 1.
    template <ULONG Count>
    constexpr void Configuration(UCHAR Type, const EndpointEntry (&Endpoints)[Count]) {
        ULONG total = kConfigurationLength + 2 * kInterfaceLength + Count * kEndpointLength;
        m_Writer.Emit(kConfigurationLength, Type);
        m_Writer.EmitLe16(total);
        m_Writer.Emit(1, 1, 0, kBusPowered, kPower500mA);  // interfaces, value, string
        Interface(0, 0);
        Interface(1, Count);
        for (const EndpointEntry& endpoint : Endpoints) {
            m_Writer.Emit(kEndpointLength, kTypeEndpoint, endpoint.Address, endpoint.Attributes);
            m_Writer.EmitLe16(endpoint.MaxPacket);
            m_Writer.Emit(endpoint.Interval);
        }
    }

    constexpr void Strings() {
        m_Writer.Emit(4, kTypeString);
        m_Writer.EmitLe16(kLanguageEnglishUs);
        for (const char* text : kStrings) {
            ULONG length = 0;
            while (text[length]) ++length;
            m_Writer.Emit(2 + 2 * length, kTypeString);
            for (ULONG i = 0; i < length; ++i) m_Writer.EmitLe16(static_cast<UCHAR>(text[i]));
        }
    }

    // A zero bLength ends a set; the rest of the set stays zero.
    constexpr void EndOfSet() { m_Writer.Emit(0x00); }

    constexpr ULONG Here() const { return m_Writer.Here(); }
    constexpr void StartSet(ULONG Offset) { m_Writer.Origin(Offset); }
    constexpr ImageBytes<kDescriptorImageSize> Finished() const { return m_Writer.Finished(); }

  private:
    constexpr void Interface(UCHAR AlternateSetting, ULONG Endpoints) {
        m_Writer.Emit(kInterfaceLength, kTypeInterface, 0, AlternateSetting, Endpoints);
        m_Writer.Emit(kVendorClass, 0x00, 0x00, 0);  // class, subclass, protocol, string
    }

    ImageWriter<kDescriptorImageSize> m_Writer;
};

struct BuiltDescriptors {
    ImageBytes<kDescriptorImageSize> Image;
    ULONG Set1End;
    ULONG Set2End;
};

constexpr BuiltDescriptors BuildDescriptorImage() {
    DescriptorWriter writer;
    writer.StartSet(0);
    writer.DeviceDescriptor(kProductIdSet1);
    writer.DeviceQualifier();
    writer.Configuration(kTypeConfiguration, kHighSpeedEndpoints);
    writer.Configuration(kTypeOtherSpeedConfiguration, kFullSpeedEndpoints);
    writer.EndOfSet();
    ULONG set1End = writer.Here();

    writer.StartSet(kSet2Offset);
    writer.DeviceDescriptor(kProductIdSet2);
    writer.DeviceQualifier();
    writer.Configuration(kTypeConfiguration, kHighSpeedEndpoints);
    writer.Configuration(kTypeOtherSpeedConfiguration, kFullSpeedEndpoints);
    writer.Strings();
    writer.EndOfSet();
    return {writer.Finished(), set1End, writer.Here()};
}

constexpr BuiltDescriptors kBuilt = BuildDescriptorImage();
static_assert(kBuilt.Set1End <= kSet2Offset, "set 1 fits in its 256 bytes");
static_assert(kBuilt.Set2End <= kDescriptorImageSize, "set 2 with its strings fits in 256 bytes");
// The identity the configuration step overwrites: set 2's idVendor and idProduct.
static_assert(kDescriptorImageIdentityOffset == kSet2Offset + 8, "identity offset");
static_assert(kBuilt.Image.Bytes[kDescriptorImageIdentityOffset] == (kVendorId & 0xFF) &&
                  kBuilt.Image.Bytes[kDescriptorImageIdentityOffset + 3] == (kProductIdSet2 >> 8),
              "identity bytes");

#define DESCRIPTOR_IMAGE_BYTES                                                  \
    IMAGE_BYTES_100(kBuilt.Image, 0), IMAGE_BYTES_100(kBuilt.Image, 100),       \
        IMAGE_BYTES_100(kBuilt.Image, 200), IMAGE_BYTES_100(kBuilt.Image, 300), \
        IMAGE_BYTES_100(kBuilt.Image, 400), IMAGE_BYTES_10(kBuilt.Image, 500),  \
        IMAGE_BYTES_1(kBuilt.Image, 510), IMAGE_BYTES_1(kBuilt.Image, 511)

constexpr UCHAR kListed[] = {DESCRIPTOR_IMAGE_BYTES};
static_assert(sizeof(kListed) == kDescriptorImageSize, "every byte of the image is listed");

}  // namespace

UCHAR DescriptorImage[kDescriptorImageSize] = {DESCRIPTOR_IMAGE_BYTES};
