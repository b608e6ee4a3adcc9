// A transport-stream file as the air plays it: read whole into memory once,
// and refused unless it is whole 188-byte packets, each starting with the sync
// byte. The errors name the file and its first bad packet:
//   "transport stream clip.ts: cannot read (No such file or directory)"
//   "transport stream clip.ts: empty file"
//   "transport stream clip.ts: packet 3 (byte 564) does not start with the sync byte 0x47 (found
//   0x00)" "transport stream clip.ts: 1000 bytes are not whole 188-byte packets: packet 5 (byte
//   940) has 60" "transport stream clip.ts: 2147483836 bytes, more than a source may hold
//   (1073741824)"
// A bad sync byte is reported before a cut-short end, since it comes first.
//
// Open keeps what it read for the rest of the process, so that every unit on
// the same air shares one copy; a file that changed on disk since (in size or
// time of change) is read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace receiver {

constexpr uint64_t kMaxTransportFileBytes = uint64_t{1} << 30;

class TransportFile {
  public:
    // Throws std::runtime_error as above.
    static std::shared_ptr<const TransportFile> Open(const std::string& path);

    const std::string& path() const { return path_; }
    uint64_t packets() const { return pids_.size(); }
    const uint8_t* Packet(uint64_t index) const;
    uint16_t Pid(uint64_t index) const { return pids_[index]; }

  private:
    TransportFile(std::string path, std::vector<uint8_t> bytes);

    std::string path_;
    std::vector<uint8_t> bytes_;
    std::vector<uint16_t> pids_;
};

}  // namespace receiver
