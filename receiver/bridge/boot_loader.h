// The bridge's boot loader: what a cold unit runs from ROM. It takes the two
// images a driver downloads in chunks, checks every chunk, and starts the
// firmware when asked to, but only if both images are whole and sound.
//
// Chunk packet: code, n - 1, n data bytes, the 8-bit sum of the data bytes.
// Codes 0x01 and 0x81 (the last chunk) carry the descriptor image, 0x02 and 0x82
// the code image; the descriptor image comes first. Each chunk is answered with
// one byte:
//   0x88  accepted, more of the image expected
//   0x77  last chunk accepted, the image is complete
//   0xEE  refused: the length does not match the count byte, the sum is wrong,
//         the chunk is out of order (code image before a complete descriptor
//         image, or after a complete code image), the image would overflow
//         (descriptor image 512 bytes exactly, code image at most 4096), or a
//         last chunk leaves the descriptor image short.
// A refused chunk throws away what was assembled of its image. A chunk of the
// descriptor image that arrives while that image is empty or already complete
// begins a new download: both images start over.
//
// Start command 0x8A 0x00: when the descriptor image's presented set parses and
// the code image passes the program check, the boot loader acknowledges with
// {0x8A, 0, 0, 0, 0} and the bridge boots the firmware; otherwise it does not
// answer at all. Every other packet goes unanswered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "receiver/usb/descriptor_set.h"

namespace receiver {

constexpr uint8_t kChunkAccepted = 0x88;
constexpr uint8_t kImageComplete = 0x77;
constexpr uint8_t kChunkRefused = 0xEE;
constexpr uint8_t kStartFirmwareCommand = 0x8A;
constexpr size_t kCodeImageMaxSize = 4096;

struct ChunkStats {
    uint32_t received = 0;
    uint32_t refused = 0;
};

class BootLoader {
  public:
    struct Outcome {
        std::optional<std::vector<uint8_t>> response;
        // The start command was accepted: the firmware boots and presents these.
        std::optional<DescriptorSet> boot;
    };

    Outcome Handle(const std::vector<uint8_t>& packet);

    // Power lost: the RAM the images were assembled in is gone. The chunk
    // statistics and armed refusals belong to the observer and survive.
    void PowerOff();

    // Refuses the chunk at this position of a download (0 is the first chunk of
    // the descriptor image; the code image's chunks follow the descriptor
    // image's), once.
    void RefuseChunk(uint32_t index) { refusals_.insert(index); }

    ChunkStats Stats(int image) const { return image == 1 ? stats_[0] : stats_[1]; }
    // The bytes assembled for an image: the whole image once it is complete.
    const std::vector<uint8_t>& Image(int image) const {
        return image == 1 ? images_[0].bytes : images_[1].bytes;
    }
    bool ImageComplete(int image) const {
        return image == 1 ? images_[0].complete : images_[1].complete;
    }

  private:
    struct Assembly {
        std::vector<uint8_t> bytes;
        bool complete = false;
    };

    Outcome HandleChunk(const std::vector<uint8_t>& packet);
    Outcome HandleStart(const std::vector<uint8_t>& packet) const;
    Outcome Refuse(size_t slot);

    Assembly images_[2];
    ChunkStats stats_[2];
    uint32_t download_position_ = 0;
    std::set<uint32_t> refusals_;
};

}  // namespace receiver
