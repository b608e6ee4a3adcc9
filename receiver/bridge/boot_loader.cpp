/*
 * Reassembles the descriptor and code images from checked chunk packets and boots the firmware
 * from them on a start command. Handle dispatches on byte 0: chunk codes go to HandleChunk, which
 * grows images_[0] or images_[1] and counts in stats_, and 0x8A goes to HandleStart, which only
 * reads the finished images. download_position_ numbers every chunk of a download, refused or not,
 * and PowerOff clears the images and the position but keeps stats_ and refusals_.
 */
#include "receiver/bridge/boot_loader.h"

#include "receiver/bridge/descriptor_image.h"
#include "receiver/chips/program_check.h"

namespace receiver {

namespace {

constexpr uint8_t kLastChunkFlag = 0x80;
constexpr uint8_t kDescriptorChunk = 0x01;
constexpr uint8_t kCodeChunk = 0x02;
constexpr size_t kChunkOverhead = 3;  // code, count byte, sum

bool IsChunkCode(uint8_t code) {
    // Masking bit 7 lets 0x01/0x81 and 0x02/0x82 pass alike; 0x8A masks to 0x0A and so falls
    // through to the start check.
    const uint8_t image = code & static_cast<uint8_t>(~kLastChunkFlag);
    return image == kDescriptorChunk || image == kCodeChunk;
}

std::vector<uint8_t> OneByte(uint8_t value) {
    return {value};
}

}  // namespace

BootLoader::Outcome BootLoader::Handle(const std::vector<uint8_t>& packet) {
    if (packet.empty()) return {};
    if (IsChunkCode(packet[0])) return HandleChunk(packet);
    if (packet[0] == kStartFirmwareCommand) return HandleStart(packet);
    return {};
}

void BootLoader::PowerOff() {
    images_[0] = {};
    images_[1] = {};
    download_position_ = 0;
}

BootLoader::Outcome BootLoader::Refuse(size_t slot) {
    images_[slot] = {};
    ++stats_[slot].refused;
    return {OneByte(kChunkRefused), {}};
}

BootLoader::Outcome BootLoader::HandleChunk(const std::vector<uint8_t>& packet) {
    const bool last = (packet[0] & kLastChunkFlag) != 0;
    const size_t slot =
        (packet[0] & static_cast<uint8_t>(~kLastChunkFlag)) == kDescriptorChunk ? 0 : 1;
    Assembly& image = images_[slot];
    ++stats_[slot].received;

    // A descriptor chunk on an empty or finished descriptor image starts a new download, which
    // also drops the code image and restarts the position count.
    if (slot == 0 && (image.bytes.empty() || image.complete)) {
        images_[0] = {};
        images_[1] = {};
        download_position_ = 0;
    }
    const uint32_t position = download_position_++;
    // An armed position refuses the chunk before any other check, even a well-formed one, and
    // erasing it makes the refusal fire only once.
    if (refusals_.erase(position) != 0) return Refuse(slot);

    // The size must be the count byte plus one data bytes plus three: count byte 0x03 means 4 data
    // bytes in a 7-byte packet.
    if (packet.size() < 2 || packet.size() != packet[1] + 1u + kChunkOverhead) return Refuse(slot);
    const size_t count = packet[1] + 1u;
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + packet[2 + i]);
    if (sum != packet[2 + count]) return Refuse(slot);

    if (slot == 1 && (!images_[0].complete || image.complete)) return Refuse(slot);
    const size_t limit = slot == 0 ? kDescriptorImageSize : kCodeImageMaxSize;
    if (image.bytes.size() + count > limit) return Refuse(slot);
    image.bytes.insert(image.bytes.end(), packet.begin() + 2, packet.begin() + 2 + count);

    if (!last) return {OneByte(kChunkAccepted), {}};
    // Only the descriptor image must be exactly full at its last chunk; a code image shorter than
    // 4096 bytes completes.
    if (slot == 0 && image.bytes.size() != kDescriptorImageSize) return Refuse(slot);
    image.complete = true;
    return {OneByte(kImageComplete), {}};
}

BootLoader::Outcome BootLoader::HandleStart(const std::vector<uint8_t>& packet) const {
    if (packet.size() < 2 || packet[1] != 0) return {};
    if (!images_[0].complete || !images_[1].complete) return {};
    std::optional<DescriptorSet> presented = ParseDescriptorImage(images_[0].bytes);
    if (!presented) return {};
    const std::vector<uint8_t>& code = images_[1].bytes;
    if (!ProgramCheckPasses(code.data(), code.size())) return {};
    return {std::vector<uint8_t>{kStartFirmwareCommand, 0, 0, 0, 0}, std::move(presented)};
}

}  // namespace receiver
