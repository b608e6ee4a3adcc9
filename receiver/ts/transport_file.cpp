/*
 * Loads a transport-stream file whole into memory, refuses it unless it is whole packets that each
 * start with the sync byte, and notes every packet's PID up front. Open is the only way in. It
 * measures the file and refuses one over kMaxTransportFileBytes. Then, under a process-wide mutex,
 * it returns the copy kept for that path if the size and write time still match; otherwise it
 * reads and checks the file afresh and replaces the kept entry. The map holds a shared_ptr to each
 * file, so every file opened stays alive for the rest of the process.
 */
#include "receiver/ts/transport_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

#include "receiver/ts/transport_packet.h"

namespace receiver {

namespace {

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error("transport stream " + path + ": " + why);
}

// Five chars hold "0x", two hex digits and the terminating NUL.
std::string Hex2(uint8_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

// What tells a file apart from the one read before under the same name.
struct Stamp {
    uint64_t size = 0;
    std::filesystem::file_time_type changed;

    bool operator==(const Stamp& other) const {
        return size == other.size && changed == other.changed;
    }
};

// One entry of Open's per-path cache: the stamp the file had when read, and the file built from
// it.
struct Kept {
    Stamp stamp;
    std::shared_ptr<const TransportFile> file;
};

// Reads at most `size` bytes, as measured before the lock. A file that grew since is read only up
// to that size, and one that shrank gives fewer bytes.
std::vector<uint8_t> ReadAll(const std::string& path, uint64_t size) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) Refuse(path, std::string("cannot read (") + std::strerror(errno) + ")");
    std::vector<uint8_t> bytes(size);
    const size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) Refuse(path, "cannot read (read error)");
    bytes.resize(got);  // it may have shrunk since it was measured
    return bytes;
}

}  // namespace

TransportFile::TransportFile(std::string path, std::vector<uint8_t> bytes)
    : path_(std::move(path)), bytes_(std::move(bytes)) {
    if (bytes_.empty()) Refuse(path_, "empty file");
    // The sync check runs over whole packets before the remainder check, so 1000 bytes whose
    // packet 3 is bad report packet 3, not the 60 bytes left over after 5 packets.
    const uint64_t whole = bytes_.size() / kTsPacketSize;
    for (uint64_t index = 0; index < whole; ++index) {
        const uint8_t* packet = &bytes_[index * kTsPacketSize];
        if (packet[0] != kTsSyncByte) {
            Refuse(path_, "packet " + std::to_string(index) + " (byte " +
                              std::to_string(index * kTsPacketSize) +
                              ") does not start with the sync byte " + Hex2(kTsSyncByte) +
                              " (found " + Hex2(packet[0]) + ")");
        }
    }
    const uint64_t rest = bytes_.size() % kTsPacketSize;
    if (rest != 0) {
        Refuse(path_, std::to_string(bytes_.size()) + " bytes are not whole " +
                          std::to_string(kTsPacketSize) + "-byte packets: packet " +
                          std::to_string(whole) + " (byte " +
                          std::to_string(whole * kTsPacketSize) + ") has " + std::to_string(rest));
    }
    // PIDs are decoded once here, so Pid(index) is a plain lookup; like Packet, it does no bounds
    // check.
    pids_.resize(whole);
    for (uint64_t index = 0; index < whole; ++index) pids_[index] = PacketPid(Packet(index));
}

const uint8_t* TransportFile::Packet(uint64_t index) const {
    return &bytes_[index * kTsPacketSize];
}

std::shared_ptr<const TransportFile> TransportFile::Open(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, Kept> kept;

    std::error_code error;
    Stamp stamp;
    // file_size reports failure through `error` rather than throwing, and last_write_time is asked
    // only if the size came back.
    stamp.size = std::filesystem::file_size(path, error);
    if (!error) stamp.changed = std::filesystem::last_write_time(path, error);
    if (error) Refuse(path, "cannot read (" + error.message() + ")");
    if (stamp.size > kMaxTransportFileBytes) {
        Refuse(path, std::to_string(stamp.size) + " bytes, more than a source may hold (" +
                         std::to_string(kMaxTransportFileBytes) + ")");
    }

    std::lock_guard<std::mutex> lock(mutex);
    auto it = kept.find(path);
    // A cache hit returns the same object, so every caller shares one copy of the bytes.
    if (it != kept.end() && it->second.stamp == stamp) return it->second.file;
    // The constructor is private, so make_shared cannot reach it; a failing check throws before
    // the cache is touched.
    std::shared_ptr<const TransportFile> file(new TransportFile(path, ReadAll(path, stamp.size)));
    kept[path] = {stamp, file};
    return file;
}

}  // namespace receiver
