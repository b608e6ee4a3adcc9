// The cold unit: its boot loader's descriptors, the chunk checks, the start
// command and the firmware that comes back with the downloaded identity.
#include <gtest/gtest.h>

#include "receiver/usb/descriptor_set.h"
#include "tests/receiver/bench.h"

namespace receiver_test {
namespace {

using host::usb::BusSpeed;

// Asks the device the port currently holds directly for a descriptor, bypassing the command
// endpoints. A failure is recorded, but whatever was filled in is still returned.
std::vector<uint8_t> Descriptor(Bench& bench, uint8_t type, uint8_t index) {
    std::vector<uint8_t> out;
    EXPECT_EQ(bench.port().device()->GetDescriptor(type, index, 0, &out),
              host::usb::ControlAnswer::Answered)
        << "descriptor type " << int(type) << " index " << int(index);
    return out;
}

uint16_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
    // Reads a little-endian 16-bit field, as USB descriptors store them. at() throws on a short
    // descriptor instead of reading past its end.
    return static_cast<uint16_t>(bytes.at(offset) | bytes.at(offset + 1) << 8);
}

struct ColdCase {
    int variant;
    uint16_t product_id;
};

class ColdUnit : public ::testing::TestWithParam<ColdCase> {};

TEST_P(ColdUnit, PresentsTheBootLoaderThatReadsCold) {
    // The options are the variant and the serial, as the TunerRom test's use of Create shows.
    Bench bench({GetParam().variant, 7});
    const auto device = Descriptor(bench, 1, 0);
    ASSERT_EQ(device.size(), 18u);
    // Offsets 8 and 10 of a device descriptor are idVendor and idProduct.
    EXPECT_EQ(Word(device, 8), 0x5D2E);
    EXPECT_EQ(Word(device, 10), GetParam().product_id);

    const auto product = Descriptor(bench, 3, 2);
    EXPECT_EQ(receiver::StringText(product), "DMB-T Loader");
    // Byte 2 follows the two-byte length/type header of the string descriptor, so it is the low
    // byte of the first UTF-16 character.
    EXPECT_EQ(product[2], 'D');  // what the driver's warm check looks at
    EXPECT_EQ(receiver::StringText(Descriptor(bench, 3, 1)), "QXR");

    const auto configuration = Descriptor(bench, 2, 0);
    // wTotalLength at offset 2 must equal the number of bytes returned.
    ASSERT_EQ(configuration.size(), Word(configuration, 2));
    // Alternate setting 1 with the response and command endpoints, 512 bytes at high speed.
    ASSERT_EQ(configuration.size(), 9u + 9 + 9 + 7 + 7);
    // The second interface descriptor starts at offset 18, so offset 22 is its endpoint count.
    EXPECT_EQ(configuration[22], 2);  // endpoints of alternate setting 1
    // The first endpoint descriptor starts at 27. Its address at 29 is IN endpoint 1, and its
    // wMaxPacketSize is at 31. The second endpoint's address, at 36, is OUT endpoint 1.
    EXPECT_EQ(configuration[29], 0x81);
    EXPECT_EQ(Word(configuration, 31), 512);
    EXPECT_EQ(configuration[36], 0x01);
    // Type 7 is the other-speed configuration, which has 64-byte endpoints for full speed.
    const auto other = Descriptor(bench, 7, 0);
    EXPECT_EQ(Word(other, 31), 64);
    EXPECT_FALSE(bench.unit().FirmwareRunning());
}

INSTANTIATE_TEST_SUITE_P(Variants, ColdUnit,
                         ::testing::Values(ColdCase{1, 0x0B41}, ColdCase{2, 0x0B48}));

TEST(BootLoader, AcceptsADownloadAndComesBackWithTheImageIdentity) {
    Bench bench;
    const auto image = DescriptorImage(0x1234, 0x5678);

    // The descriptor image takes 11 chunks: ten answered 0x88 and the final one 0x77. The code
    // image likewise takes 69 chunks.
    std::vector<uint8_t> expected1(10, 0x88);
    expected1.push_back(0x77);
    EXPECT_EQ(bench.SendImage(image, 1), expected1);
    std::vector<uint8_t> expected2(68, 0x88);
    expected2.push_back(0x77);
    EXPECT_EQ(bench.SendImage(CodeImage(), 2), expected2);
    EXPECT_EQ(bench.unit().Chunks(1).received, 11u);
    EXPECT_EQ(bench.unit().Chunks(2).received, 69u);
    EXPECT_EQ(bench.unit().ReceivedImage(1), image);
    EXPECT_EQ(bench.unit().ReceivedImage(2), CodeImage());

    EXPECT_EQ(bench.Exchange({0x8A, 0x00}, 5), (std::vector<uint8_t>{0x8A, 0, 0, 0, 0}));
    // The boot takes its time: the boot loader is still there just before it ends.
    bench.port().RunFor(receiver::kFirmwareBootDelayNs - 1);
    EXPECT_EQ(bench.port().reenumerations(), 0);
    EXPECT_EQ(bench.unit().CurrentPersona(), receiver::Persona::Booting);
    bench.port().RunFor(1);
    EXPECT_EQ(bench.port().reenumerations(), 1);
    ASSERT_NE(bench.port().device(), nullptr);

    EXPECT_TRUE(bench.unit().FirmwareRunning());
    EXPECT_EQ(bench.unit().Identity().vendor_id, 0x1234);
    EXPECT_EQ(bench.unit().Identity().product_id, 0x5678);
    const auto device = Descriptor(bench, 1, 0);
    EXPECT_EQ(Word(device, 8), 0x1234);
    EXPECT_EQ(Word(device, 10), 0x5678);
    EXPECT_EQ(receiver::StringText(Descriptor(bench, 3, 2)), "USB DEVICE");
    EXPECT_EQ(receiver::StringText(Descriptor(bench, 3, 3)), "00000001");
    EXPECT_EQ(Descriptor(bench, 2, 0), ImageHighSpeedConfiguration());
    // The firmware answers commands on the new connection.
    EXPECT_TRUE(bench.Exchange({0x09, 0x00}, 5).has_value());
}

TEST(BootLoader, FirmwareAtFullSpeedPresentsTheOtherSpeedConfiguration) {
    Bench bench({}, BusSpeed::Full);
    bench.BootFirmware();
    auto full = ImageFullSpeedConfiguration();
    auto high = ImageHighSpeedConfiguration();
    // Byte 1 is bDescriptorType. At full speed the full-speed configuration is returned as type 2,
    // and the high-speed one as other-speed type 7.
    full[1] = 2;
    high[1] = 7;
    EXPECT_EQ(Descriptor(bench, 2, 0), full);
    EXPECT_EQ(Descriptor(bench, 7, 0), high);
}

// Each case corrupts one chunk of a download; the boot loader answers 0xEE and
// throws away what it had of that image.
struct ChunkFault {
    const char* name;
    // 1 is the descriptor image and 2 the code image.
    int image;  // which image's chunk is sent wrong
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> corrupt;
};

class RefusedChunk : public ::testing::TestWithParam<ChunkFault> {};

TEST_P(RefusedChunk, IsAnsweredWithEEAndDropsTheImage) {
    Bench bench;
    auto chunks1 = ChunkPackets(DescriptorImage(), 1);
    auto chunks2 = ChunkPackets(CodeImage(), 2);
    auto& chunks = GetParam().image == 1 ? chunks1 : chunks2;
    // Code chunks are refused until the descriptor image is complete, so a fault in image 2 needs
    // all of image 1 sent first.
    if (GetParam().image == 2) {
        for (const auto& chunk : chunks1) ASSERT_TRUE(bench.Exchange(chunk, 1));
    }
    // The first chunk is accepted, so the corrupted second chunk is refused against a partly
    // received image.
    EXPECT_EQ(bench.Exchange(chunks[0], 1), std::vector<uint8_t>{0x88});
    EXPECT_EQ(bench.Exchange(GetParam().corrupt(chunks[1]), 1), std::vector<uint8_t>{0xEE});
    EXPECT_EQ(bench.unit().Chunks(GetParam().image).refused, 1u);
    EXPECT_TRUE(bench.unit().ReceivedImage(GetParam().image).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusedChunk,
                         ::testing::Values(ChunkFault{"BadChecksum", 1,
                                                      [](std::vector<uint8_t> p) {
                                                          // Flips the low bit of the last byte, which is the
                                                          // chunk checksum.
                                                          p.back() ^= 0x01;
                                                          return p;
                                                      }},
                                           ChunkFault{"CountByteTooLarge", 1,
                                                      [](std::vector<uint8_t> p) {
                                                          // p[1] is the count byte.
                                                          p[1] += 1;
                                                          return p;
                                                      }},
                                           ChunkFault{"CountByteTooSmall", 2,
                                                      [](std::vector<uint8_t> p) {
                                                          p[1] -= 1;
                                                          return p;
                                                      }},
                                           ChunkFault{"PacketCutShort", 2,
                                                      [](std::vector<uint8_t> p) {
                                                          p.pop_back();
                                                          return p;
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BootLoader, RefusesChunksOutOfOrderOrBeyondTheImage) {
    Bench bench;
    // Code image before the descriptor image.
    EXPECT_EQ(bench.Exchange(ChunkPackets(CodeImage(), 2)[0], 1), std::vector<uint8_t>{0xEE});

    // A descriptor image that goes on past 512 bytes.
    auto chunks = ChunkPackets(DescriptorImage(), 1);
    // Ten of the 11 chunks are sent, then a non-final 50-byte chunk takes the image past 512
    // bytes.
    for (size_t i = 0; i + 1 < chunks.size(); ++i) bench.Exchange(chunks[i], 1);
    EXPECT_EQ(bench.Exchange(ChunkPacket(0x01, std::vector<uint8_t>(50, 0)), 1),
              std::vector<uint8_t>{0xEE});

    // A last chunk that leaves the descriptor image short.
    for (size_t i = 0; i + 2 < chunks.size(); ++i) bench.Exchange(chunks[i], 1);
    EXPECT_EQ(bench.Exchange(ChunkPacket(0x81, std::vector<uint8_t>(12, 0)), 1),
              std::vector<uint8_t>{0xEE});

    // A code image larger than the boot loader's 4096 bytes.
    EXPECT_EQ(bench.SendImage(DescriptorImage(), 1).back(), 0x77);
    // The boot loader accepts the chunks until the image passes 4096 bytes, so only the last
    // answer is checked.
    auto big = bench.SendImage(Program(4097, 0x0100), 2);
    EXPECT_EQ(big.back(), 0xEE);

    // A code chunk after the code image was complete.
    bench.SendImage(DescriptorImage(), 1);
    EXPECT_EQ(bench.SendImage(CodeImage(), 2).back(), 0x77);
    // A further code chunk is refused, and the refusal also discards the code image that was
    // already complete.
    EXPECT_EQ(bench.Exchange(ChunkPacket(0x02, {1, 2, 3}), 1), std::vector<uint8_t>{0xEE});
    EXPECT_TRUE(bench.unit().ReceivedImage(2).empty());
}

TEST(BootLoader, ANewDownloadStartsOverAfterAFailedOne) {
    Bench bench;
    // Counting zero-based across both downloads, chunk 20 falls on code chunk 9, after the 11
    // descriptor chunks.
    bench.unit().RefuseChunk(20);  // the tenth chunk of the code image
    bench.SendImage(DescriptorImage(), 1);
    const auto failed = bench.SendImage(CodeImage(), 2);
    EXPECT_EQ(failed[9], 0xEE);
    EXPECT_EQ(bench.unit().Chunks(2).refused, 1u);
    // What came after the refused chunk is only the tail of a program.
    EXPECT_FALSE(bench.Exchange({0x8A, 0x00}, 5).has_value());

    // A full fresh download after the failure boots and holds the intact code image.
    bench.BootFirmware();
    EXPECT_EQ(bench.unit().ReceivedImage(2), CodeImage());
}

// A download that broke off inside the descriptor image, then repeated from
// its first chunk: the repeat lands on the partial image, which never grows
// past its 512 bytes; the chunk that would overflow it is refused and drops
// it, and the download after that goes through.
TEST(BootLoader, RepeatAfterAnInterruptedDescriptorImageNeverOverrunsIt) {
    const auto chunks = ChunkPackets(DescriptorImage(), 1);
    ASSERT_EQ(chunks.size(), 11u);
    // The interruption falls after 1, 4 or 10 of the 11 chunks, so at least one chunk always
    // remains before the image is complete.
    for (size_t interrupted_after : {1u, 4u, 10u}) {
        SCOPED_TRACE(interrupted_after);
        Bench bench;
        for (size_t i = 0; i < interrupted_after; ++i) bench.Exchange(chunks[i], 1);
        std::vector<uint8_t> repeat;
        for (const std::vector<uint8_t>& chunk : chunks) {
            std::optional<std::vector<uint8_t>> answer = bench.Exchange(chunk, 1);
            ASSERT_TRUE(answer.has_value());
            repeat.push_back(answer->at(0));
            // At every step, the partial image never grows beyond the size of a whole descriptor
            // image.
            EXPECT_LE(bench.unit().ReceivedImage(1).size(), DescriptorImage().size());
        }
        // The prefix plus a full repeat is more than the image can hold, so the repeat ends in a
        // refusal instead of 0x77.
        EXPECT_NE(repeat.back(), 0x77) << "the repeat does not complete the image";
        EXPECT_GE(bench.unit().Chunks(1).refused, 1u);

        bench.BootFirmware();
        EXPECT_EQ(bench.unit().ReceivedImage(1), DescriptorImage());
        EXPECT_TRUE(bench.unit().FirmwareRunning());
    }
}

struct BadImages {
    const char* name;
    std::vector<uint8_t> descriptor_image;
    std::vector<uint8_t> code_image;
};

std::vector<BadImages> BadImageCases() {
    std::vector<BadImages> cases;
    auto bad_crc = CodeImage();
    // One byte is changed without resealing, so only the CRC check fails.
    bad_crc[1000] ^= 0xFF;
    cases.push_back({"CodeImageCrcWrong", DescriptorImage(), bad_crc});
    auto no_jump = CodeImage();
    no_jump[0] = 0x12;
    // Unlike the CRC case, the image is resealed after the first byte changes, so the jump check
    // is the one that fails.
    Reseal(no_jump);
    cases.push_back({"CodeImageDoesNotStartWithALongJump", DescriptorImage(), no_jump});
    cases.push_back({"JumpIntoTheChecksum", DescriptorImage(), Program(kCodeImageSize, 3427)});
    cases.push_back({"JumpIntoTheJump", DescriptorImage(), Program(kCodeImageSize, 2)});
    auto no_end = DescriptorImage();
    // From offset 256+218 to the end, the bytes are filled with two-byte string descriptors
    // (length 2, type 3), so the descriptor set runs to the end of the image with no terminator.
    for (size_t i = 256 + 218; i < 512; i += 2) {  // empty strings up to the end of the set
        no_end[i] = 2;
        no_end[i + 1] = 3;
    }
    cases.push_back({"PresentedSetWithoutEnd", no_end, CodeImage()});
    auto bad_config = DescriptorImage();
    bad_config[256 + 28 + 2] += 1;  // wTotalLength of the high-speed configuration
    cases.push_back({"ConfigurationLengthWrong", bad_config, CodeImage()});
    auto no_device = DescriptorImage();
    // Offset 257 is the type byte of the first descriptor in the set at 256. Setting it to 2 makes
    // that descriptor a configuration instead of a device descriptor.
    no_device[257] = 2;
    cases.push_back({"PresentedSetWithoutDeviceDescriptor", no_device, CodeImage()});
    return cases;
}

class UnbootableImages : public ::testing::TestWithParam<BadImages> {};

TEST_P(UnbootableImages, AreNotStarted) {
    Bench bench;
    EXPECT_EQ(bench.SendImage(GetParam().descriptor_image, 1).back(), 0x77);
    EXPECT_EQ(bench.SendImage(GetParam().code_image, 2).back(), 0x77);
    // Every chunk was accepted, yet the start gets no answer. Even twice the boot delay later the
    // unit has not reenumerated and is still the boot loader.
    EXPECT_FALSE(bench.Exchange({0x8A, 0x00}, 5).has_value());
    bench.port().RunFor(2 * receiver::kFirmwareBootDelayNs);
    EXPECT_EQ(bench.port().reenumerations(), 0);
    EXPECT_EQ(bench.unit().CurrentPersona(), receiver::Persona::BootLoader);
}

INSTANTIATE_TEST_SUITE_P(Images, UnbootableImages, ::testing::ValuesIn(BadImageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BootLoader, DoesNotStartWithoutBothImagesAndIgnoresFirmwareCommands) {
    Bench bench;
    // The start is refused with no images and again with only the descriptor image. A firmware
    // register read and command 0x09 are ignored too.
    EXPECT_FALSE(bench.Exchange({0x8A, 0x00}, 5).has_value());
    bench.SendImage(DescriptorImage(), 1);
    EXPECT_FALSE(bench.Exchange({0x8A, 0x00}, 5).has_value());
    EXPECT_FALSE(bench.Exchange({0x85, 0x02, 0x02, 0x02, 0x00}, 5).has_value());
    EXPECT_FALSE(bench.Exchange({0x09, 0x00}, 5).has_value());
}

TEST(RomUnit, IsWarmAtOnceAndTakesNoDownload) {
    Bench bench({3, 0x2A});
    EXPECT_TRUE(bench.unit().FirmwareRunning());
    const auto device = Descriptor(bench, 1, 0);
    EXPECT_EQ(Word(device, 8), 0x0572);
    EXPECT_EQ(Word(device, 10), 0x6688);
    EXPECT_EQ(receiver::StringText(Descriptor(bench, 3, 1)), "QXR");
    EXPECT_EQ(receiver::StringText(Descriptor(bench, 3, 2)), "USB DEVICE");
    const auto configuration = Descriptor(bench, 2, 0);
    // Three endpoint descriptors. The third, at offset 41, is IN endpoint 2 with 512-byte packets
    // at 45.
    ASSERT_EQ(configuration.size(), 9u + 9 + 9 + 3 * 7);
    EXPECT_EQ(configuration[29], 0x81);
    EXPECT_EQ(configuration[36], 0x01);
    EXPECT_EQ(configuration[43], 0x82);
    EXPECT_EQ(Word(configuration, 45), 512);

    EXPECT_FALSE(bench.Exchange(ChunkPackets(DescriptorImage(), 1)[0], 1).has_value());
    EXPECT_FALSE(bench.Exchange({0x8A, 0x00}, 5).has_value());
    EXPECT_TRUE(bench.Exchange({0x09, 0x00}, 5).has_value());
    // No status endpoint on this unit.
    const uint64_t id = bench.port().SubmitIn(0x8A, 512, 3);
    ASSERT_TRUE(bench.port().Result(id));
    EXPECT_EQ(bench.port().Result(id)->status, host::usb::TransferStatus::NotResponding);
}

}  // namespace
}  // namespace receiver_test
