// The tables a transport stream describes itself with, as a receiver reads
// them: the PAT (its programs and their PMT PIDs), each program's PMT (its
// elementary streams and their stream types) and the SDT of the actual
// transport stream (each service's name, provider and type). The sections
// are gathered and checked (CRC, continuity) by libdvbpsi; this keeps the
// newest version of each table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "receiver/ts/transport_packet.h"

namespace dmbt {

using receiver::kNullPid;
using receiver::kPatPid;
using receiver::kSdtPid;

struct ElementaryStream {
    uint16_t pid = 0;
    uint8_t stream_type = 0;
};

struct ProgramInfo {
    uint16_t number = 0;  // the service id
    uint16_t pmt_pid = 0;
    bool pmt_seen = false;
    uint16_t pcr_pid = kNullPid;
    std::vector<ElementaryStream> streams;
    // From the SDT, when it names the service.
    std::string name;
    std::string provider;
    uint8_t service_type = 0;
};

struct PsiTables {
    bool pat_seen = false;
    bool sdt_seen = false;
    uint16_t transport_stream_id = 0;
    uint16_t original_network_id = 0;
    // In the PAT's order; a service the SDT names that the PAT does not list
    // is added after them (number, name, no PMT).
    std::vector<ProgramInfo> programs;

    // The program of that number or name, or nullptr.
    const ProgramInfo* FindNumber(uint16_t number) const;
    const ProgramInfo* FindName(const std::string& name) const;
    // Whether every program's PMT and the SDT have been seen.
    bool Complete() const;
};

// "MPEG-2 video", "MPEG-1 audio", "H.264 video"...; "stream type 0x.." for
// the others.
std::string StreamTypeName(uint8_t stream_type);
bool IsVideoStream(uint8_t stream_type);
bool IsAudioStream(uint8_t stream_type);

class PsiReader {
  public:
    PsiReader();
    ~PsiReader();
    PsiReader(const PsiReader&) = delete;
    PsiReader& operator=(const PsiReader&) = delete;

    // One whole 188-byte packet that starts with the sync byte.
    void Packet(const uint8_t* packet);
    const PsiTables& tables() const;
    // Whether `pid` carries a PMT the PAT lists.
    bool IsPmtPid(uint16_t pid) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace dmbt
