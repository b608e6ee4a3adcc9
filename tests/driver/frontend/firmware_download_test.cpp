// The download a cold bridge gets: both images in checksummed chunks, the
// boot loader's one-byte answers, the start command, and what ends it early.
#include <gtest/gtest.h>

#include <numeric>

#include "driver/frontend/firmware.h"
#include "tests/driver/frontend/frontend_stack.h"

namespace frontend_test {
namespace {

// The 512-byte descriptor image in 50-byte chunks needs 11: ten full and one of 12 bytes. The
// 3429-byte code image needs 69: 68 full and one of 29 bytes.
constexpr size_t kImage1Chunks = 11;
constexpr size_t kImage2Chunks = 69;

// Returns true when the PnP history holds this exact start-failure text.
bool StartFailed(host::Host& machine) {
    for (const host::ks::PnpEvent& event : machine.pnp().History())
        if (event.text == "Start -> 0xC000009A") return true;
    return false;
}

// The chunks of one image: code, count byte, data, checksum, with the data
// reassembled in order.
void ExpectChunks(const std::vector<Bytes>& chunks, uint8_t code, uint8_t last_code,
                  const Bytes& image) {
    Bytes data;
    for (size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "chunk " << i);
        const Bytes& chunk = chunks[i];
        bool last = i + 1 == chunks.size();
        // Every chunk but the last carries 50 data bytes, and the last carries the remainder: 512
        // - 50 * 10 = 12 for the descriptor image.
        size_t count = last ? image.size() - 50 * i : 50;
        ASSERT_EQ(chunk.size(), count + 3);
        EXPECT_EQ(chunk[0], last ? last_code : code);
        // The count byte holds the data length minus one, so 50 bytes give 49.
        EXPECT_EQ(chunk[1], count - 1);
        // The checksum is the low byte of the sum of the data bytes alone; the code and count
        // bytes are left out.
        uint8_t sum = static_cast<uint8_t>(std::accumulate(chunk.begin() + 2, chunk.end() - 1, 0));
        EXPECT_EQ(chunk.back(), sum);
        data.insert(data.end(), chunk.begin() + 2, chunk.end() - 1);
    }
    EXPECT_EQ(data, image);
}

// Parameterized over the two cold variants, which both take the download.
class FirmwareDownloadTest : public FrontEndStackTest, public ::testing::WithParamInterface<int> {};

TEST_P(FirmwareDownloadTest, ColdBridgeTakesBothImagesAndComesBackWarm) {
    Plug(GetParam());
    std::vector<Exchange> exchanges = Exchanges();
    // Each chunk and the start command take an out transfer and an answer: 2 * (11 + 69 + 1) = 162
    // exchanges, and these come first in the trace.
    const size_t download = 2 * (kImage1Chunks + kImage2Chunks + 1);
    ASSERT_GE(exchanges.size(), download);

    std::vector<Bytes> chunks;
    for (size_t i = 0; i < kImage1Chunks + kImage2Chunks; ++i) {
        // Commands and answers alternate from the start of the trace.
        const Exchange& command = exchanges[2 * i];
        const Exchange& answer = exchanges[2 * i + 1];
        ASSERT_TRUE(command.out);
        ASSERT_FALSE(answer.out);
        EXPECT_EQ(answer.requested, 1u);
        bool last = i + 1 == kImage1Chunks || i + 1 == kImage1Chunks + kImage2Chunks;
        // The last chunk of each image is answered 0x77 and the download goes on.
        EXPECT_EQ(answer.data, Bytes{static_cast<uint8_t>(last ? 0x77 : 0x88)}) << "chunk " << i;
        chunks.push_back(command.data);
    }
    const Bytes image1(DescriptorImage, DescriptorImage + kDescriptorImageSize);
    const Bytes image2(CodeImage, CodeImage + kCodeImageSize);
    ExpectChunks({chunks.begin(), chunks.begin() + kImage1Chunks}, 0x01, 0x81, image1);
    ExpectChunks({chunks.begin() + kImage1Chunks, chunks.end()}, 0x02, 0x82, image2);
    EXPECT_EQ(chunks[kImage1Chunks - 1].size(), 15u);
    EXPECT_EQ(chunks[kImage1Chunks - 1][1], 11);
    EXPECT_EQ(chunks.back().size(), 32u);
    EXPECT_EQ(chunks.back()[1], 28);

    // The start command is exchange 160, and its answer, which requests five bytes, is exchange
    // 161.
    const Exchange& start = exchanges[download - 2];
    EXPECT_EQ(start.data, (Bytes{0x8A, 0x00}));
    EXPECT_EQ(exchanges[download - 1].requested, 5u);

    EXPECT_EQ(unit().ReceivedImage(1), image1);
    EXPECT_EQ(unit().ReceivedImage(2), image2);
    EXPECT_TRUE(unit().FirmwareRunning());
    EXPECT_EQ(host().pnp().LastStartStatus(device()), STATUS_SUCCESS);
    EXPECT_TRUE(unit().Demodulator().microcode_running) << "the warm start followed";
}

INSTANTIATE_TEST_SUITE_P(ColdVariants, FirmwareDownloadTest, ::testing::Values(1, 2));

class FirmwareDownloadFailureTest : public FrontEndStackTest {};

// Refusing chunk 13, counting from zero, leaves 14 commands: 11 from the descriptor image and 3
// from the code image, so the last one has code 0x02. No start command follows, the start fails,
// and no firmware runs.
TEST_F(FirmwareDownloadFailureTest, RefusedChunkEndsTheDownloadAndTheStart) {
    Plug(1, 1, [](receiver::Receiver& unit) { unit.RefuseChunk(13); });
    std::vector<Bytes> commands = Commands();
    ASSERT_EQ(commands.size(), 14u) << "nothing after the refused chunk";
    EXPECT_EQ(commands.back()[0], 0x02);
    EXPECT_EQ(Exchanges().back().data, Bytes{0xEE});
    EXPECT_TRUE(StartFailed(host()));
    EXPECT_FALSE(unit().FirmwareRunning());
}

TEST_F(FirmwareDownloadFailureTest, UnansweredChunkCountsAsAccepted) {
    // The second chunk's answer never comes; the boot loader has the chunk.
    host().usb().FailNthTransfer(4, host::usb::TransferStatus::NotResponding);
    Plug(1);
    EXPECT_TRUE(unit().FirmwareRunning());
    EXPECT_EQ(host().pnp().LastStartStatus(device()), STATUS_SUCCESS);
}

TEST_F(FirmwareDownloadFailureTest, MissingStartAcknowledgementFailsTheStart) {
    // Chunk exchanges take 160 transfers; the start command's acknowledgement is the 162nd.
    host().usb().FailNthTransfer(162, host::usb::TransferStatus::NotResponding);
    Plug(1);
    EXPECT_TRUE(StartFailed(host()));
}

TEST_F(FirmwareDownloadFailureTest, UnknownImagePartSendsNothing) {
    Plug();
    ClearTrace();
    // Both an unknown part number and an unknown file name are refused with no transfer made.
    EXPECT_FALSE(SendFirmwareImage(ks_device(), "fw.bin", 3));
    EXPECT_FALSE(SendFirmwareImage(ks_device(), "rom.dat", 0));
    EXPECT_EQ(TraceSize(), 0u);
}

}  // namespace
}  // namespace frontend_test
