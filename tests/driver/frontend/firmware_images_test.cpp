// The images the driver carries, read the way the bridge's boot loader and the
// demodulator read them: descriptor sets that parse as a device presents them,
// and programs that start with a long jump inside and carry a matching CRC.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/frontend/demodulator.h"
#include "driver/frontend/firmware.h"

namespace {

// Bitwise CRC-16/CCITT-FALSE, written apart from the driver's own.
uint16_t Crc16(const uint8_t* data, size_t size) {
    // Starts at 0xFFFF and shifts most significant bit first. It applies polynomial 0x1021 when
    // the incoming bit differs from the bit shifted out, which equals feeding the byte into the
    // top of the register. There is no final inversion.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            bool in = ((data[i] >> bit) & 1) != 0;
            bool top = (crc & 0x8000) != 0;
            crc = static_cast<uint16_t>(crc << 1);
            if (in != top) crc ^= 0x1021;
        }
    }
    return crc;
}

// 0x29B1 is the well-known check value of this CRC for the nine ASCII digits, confirming the
// helper before it judges the images.
TEST(FirmwareImageCrcTest, CheckValueOfReferenceInput) {
    const std::string input = "123456789";
    EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(input.data()), input.size()), 0x29B1);
}

struct ProgramCase {
    const char* name;
    const uint8_t* bytes;
    size_t size;
};

class FirmwareProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(FirmwareProgramTest, StartsWithLongJumpInsideAndCarriesCrc) {
    const ProgramCase& c = GetParam();
    ASSERT_EQ(c.bytes[0], 0x02) << "LJMP";
    // The jump target is bytes 1 and 2, high byte first. It must land past the three-byte jump and
    // before the two-byte CRC trailer.
    size_t target = (size_t(c.bytes[1]) << 8) | c.bytes[2];
    EXPECT_GE(target, 3u);
    EXPECT_LT(target, c.size - 2);
    // The entry point holds an instruction, not erased or empty memory.
    EXPECT_NE(c.bytes[target], 0xFF);
    EXPECT_NE(c.bytes[target], 0x00);
    // The last two bytes hold the CRC of everything before them, high byte first.
    uint16_t trailer = static_cast<uint16_t>((c.bytes[c.size - 2] << 8) | c.bytes[c.size - 1]);
    EXPECT_EQ(Crc16(c.bytes, c.size - 2), trailer);
}

// Each test instance is named after its case.
INSTANTIATE_TEST_SUITE_P(
    Images, FirmwareProgramTest,
    ::testing::Values(ProgramCase{"BridgeCode", CodeImage, kCodeImageSize},
                      ProgramCase{"DemodMicrocode", DemodMicrocode, kDemodMicrocodeSize}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return std::string(info.param.name); });

// The descriptor image is two 256-byte sets, which are read below at offsets 0 and 256.
TEST(FirmwareImageSizeTest, ImagesHaveTheirWireSizes) {
    EXPECT_EQ(sizeof(DescriptorImage), 512u);
    EXPECT_EQ(sizeof(CodeImage), 3429u);
    EXPECT_EQ(sizeof(DemodMicrocode), 262u);
}

// ---------------------------------------------------------------- descriptor image

// The configuration step rewrites the identity bytes before a download; the
// image as the driver was loaded with it is taken before any test runs.
const std::vector<uint8_t> kImageAtLoad(DescriptorImage, DescriptorImage + kDescriptorImageSize);

// One descriptor as it sits in the image; for a configuration, bytes spans the whole configuration
// with its interfaces and endpoints. Word reads little-endian, which is the USB byte order.
struct Descriptor {
    size_t offset;
    std::vector<uint8_t> bytes;
    uint8_t type() const { return bytes[1]; }
    uint16_t Word(size_t at) const {
        return static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
};

// The descriptors of one set up to the zero length byte; fails the test when
// the sequence runs off the set.
std::vector<Descriptor> ParseSet(size_t base) {
    std::vector<Descriptor> out;
    size_t pos = base;
    while (true) {
        // Reaching the end of the set without a zero length byte fails the test and returns what
        // was parsed.
        if (pos >= base + 256) {
            ADD_FAILURE() << "set at " << base << " has no end marker";
            return out;
        }
        uint8_t length = kImageAtLoad[pos];
        if (length == 0) break;
        uint8_t type = kImageAtLoad[pos + 1];
        // Configurations take their interfaces and endpoints along.
        size_t span = length;
        if (type == 2 || type == 7) span = kImageAtLoad[pos + 2] | (kImageAtLoad[pos + 3] << 8);
        if (pos + span > base + 256) {
            ADD_FAILURE() << "descriptor at " << pos << " runs off the set";
            return out;
        }
        out.push_back({pos, std::vector<uint8_t>(kImageAtLoad.begin() + pos,
                                                 kImageAtLoad.begin() + pos + span)});
        pos += span;
    }
    for (size_t i = pos; i < base + 256; ++i) EXPECT_EQ(kImageAtLoad[i], 0) << "fill byte at " << i;
    return out;
}

struct Endpoint {
    uint8_t address;
    uint8_t attributes;
    uint16_t max_packet;
    uint8_t interval;
    bool operator==(const Endpoint& o) const {
        return address == o.address && attributes == o.attributes && max_packet == o.max_packet &&
               interval == o.interval;
    }
};

// Prints endpoints in failure messages, switching the stream back to decimal for the interval.
std::ostream& operator<<(std::ostream& os, const Endpoint& e) {
    return os << std::hex << "{ep 0x" << int(e.address) << " attr " << int(e.attributes)
              << " max 0x" << e.max_packet << " interval " << std::dec << int(e.interval) << "}";
}

// Walks a configuration: interface 0 alternate 0 without endpoints, then
// alternate 1 (vendor class) with its endpoints, which are returned.
std::vector<Endpoint> ConfigurationEndpoints(const Descriptor& config) {
    const std::vector<uint8_t>& b = config.bytes;
    EXPECT_EQ(b[0], 9);
    EXPECT_EQ(b[4], 1) << "one interface";
    EXPECT_EQ(b[5], 1) << "configuration value";
    EXPECT_EQ(b[7], 0x80) << "bus powered";
    EXPECT_EQ(b[8], 250) << "500 mA";
    size_t pos = 9;
    std::vector<Endpoint> endpoints;
    int alternate_seen = -1;
    // Inside the configuration, only interface (4) and endpoint (5) descriptors are accepted. A
    // zero length stops the walk so it cannot loop.
    while (pos < b.size()) {
        uint8_t length = b[pos];
        uint8_t type = b[pos + 1];
        if (length == 0) {
            ADD_FAILURE() << "zero length inside the configuration";
            break;
        }
        if (type == 4) {
            EXPECT_EQ(length, 9);
            EXPECT_EQ(b[pos + 2], 0) << "interface number";
            // alternate_seen starts at -1, so the first interface must be alternate 0 and the next
            // one alternate 1.
            EXPECT_EQ(b[pos + 3], alternate_seen + 1) << "alternate settings in order";
            alternate_seen = b[pos + 3];
            EXPECT_EQ(b[pos + 5], 0xFF) << "vendor class";
            if (alternate_seen == 0) {
                EXPECT_EQ(b[pos + 4], 0) << "alternate 0 has no endpoints";
            }
        } else if (type == 5) {
            EXPECT_EQ(length, 7);
            EXPECT_EQ(alternate_seen, 1) << "endpoints belong to alternate setting 1";
            endpoints.push_back({b[pos + 2], b[pos + 3],
                                 static_cast<uint16_t>(b[pos + 4] | (b[pos + 5] << 8)),
                                 b[pos + 6]});
        } else {
            ADD_FAILURE() << "unexpected descriptor type " << int(type);
        }
        pos += length;
    }
    // The walk must end exactly at the span that ParseSet took from wTotalLength.
    EXPECT_EQ(pos, b.size()) << "wTotalLength covers exactly the descriptors";
    EXPECT_EQ(alternate_seen, 1);
    return endpoints;
}

// High speed: six bulk endpoints (attributes 2) of 512 bytes, and one interrupt endpoint
// (attributes 3) with interval 11.
const std::vector<Endpoint> kHighSpeed = {
    {0x81, 2, 512, 0}, {0x01, 2, 512, 0}, {0x02, 2, 512, 0},  {0x86, 2, 512, 0},
    {0x88, 2, 512, 0}, {0x0A, 2, 512, 0}, {0x8A, 3, 512, 11},
};
// Full speed: four 64-byte bulk endpoints, and one isochronous endpoint (attributes 1) of 1020
// bytes with interval 1.
const std::vector<Endpoint> kFullSpeed = {
    {0x81, 2, 64, 0}, {0x01, 2, 64, 0}, {0x86, 2, 64, 0}, {0x87, 1, 1020, 1}, {0x0A, 2, 64, 0},
};

// String descriptors hold little-endian UTF-16 code units from byte 2 on; a stray odd last byte is
// dropped.
std::u16string StringOf(const Descriptor& d) {
    std::u16string s;
    for (size_t i = 2; i + 1 < d.bytes.size(); i += 2) s.push_back(char16_t(d.Word(i)));
    return s;
}

struct SetCase {
    size_t offset;
    uint16_t product_id;
    bool has_strings;
};

class DescriptorSetTest : public ::testing::TestWithParam<SetCase> {};

// The set at 0 has four descriptors. The set at 256 adds the language list and three strings,
// which bytes 14 to 16 of the device descriptor index as 1, 2 and 3.
TEST_P(DescriptorSetTest, ReadsAsTheDevicePresentsIt) {
    const SetCase& c = GetParam();
    std::vector<Descriptor> set = ParseSet(c.offset);
    ASSERT_EQ(set.size(), c.has_strings ? 8u : 4u);

    const Descriptor& device = set[0];
    ASSERT_EQ(device.type(), 1);
    ASSERT_EQ(device.bytes[0], 18);
    EXPECT_EQ(device.Word(2), 0x0200) << "bcdUSB";
    EXPECT_EQ(device.bytes[4], 0xFF) << "vendor class";
    EXPECT_EQ(device.bytes[7], 64) << "bMaxPacketSize0";
    EXPECT_EQ(device.Word(8), 0x5D2E);
    EXPECT_EQ(device.Word(10), c.product_id);
    EXPECT_EQ(device.Word(12), 0x0100) << "bcdDevice";
    EXPECT_EQ(device.bytes[14], 1);
    EXPECT_EQ(device.bytes[15], 2);
    EXPECT_EQ(device.bytes[16], 3);
    EXPECT_EQ(device.bytes[17], 1) << "one configuration";

    // The device qualifier, type 6 and 10 bytes long, repeats the USB version.
    const Descriptor& qualifier = set[1];
    EXPECT_EQ(qualifier.type(), 6);
    EXPECT_EQ(qualifier.bytes[0], 10);
    EXPECT_EQ(qualifier.Word(2), 0x0200);

    ASSERT_EQ(set[2].type(), 2) << "high-speed configuration";
    EXPECT_EQ(ConfigurationEndpoints(set[2]), kHighSpeed);
    ASSERT_EQ(set[3].type(), 7) << "other-speed configuration";
    EXPECT_EQ(ConfigurationEndpoints(set[3]), kFullSpeed);

    if (!c.has_strings) return;
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(set[i].type(), 3);
    ASSERT_EQ(set[4].bytes.size(), 4u);
    // 0x0409 is the USB language ID for English (United States).
    EXPECT_EQ(set[4].Word(2), 0x0409) << "language list";
    EXPECT_EQ(StringOf(set[5]), u"QXR");
    EXPECT_EQ(StringOf(set[6]), u"USB DEVICE");
    EXPECT_EQ(StringOf(set[7]), u"00000001");
}

// The product IDs differ between the two sets, and only the second set carries strings.
INSTANTIATE_TEST_SUITE_P(Sets, DescriptorSetTest,
                         ::testing::Values(SetCase{0, 0x0B30, false}, SetCase{256, 0x0B3F, true}));

// 0x108 is 256 + 8, the idVendor and idProduct fields of the second set's device descriptor, so
// the check reads the image as loaded.
TEST(DescriptorImageTest, IdentityBytesAreSetTwosVendorAndProduct) {
    EXPECT_EQ(kDescriptorImageIdentityOffset, 0x108u);
    const uint8_t* identity = kImageAtLoad.data() + kDescriptorImageIdentityOffset;
    EXPECT_EQ(identity[0] | (identity[1] << 8), 0x5D2E);
    EXPECT_EQ(identity[2] | (identity[3] << 8), 0x0B3F);
}

}  // namespace
