// A transport stream read back the way a player reads it, written from the
// MPEG-2 systems and DVB SI layouts alone and sharing nothing with the
// receiver's code: packets, the sections they carry (CRC checked), and the
// PAT, PMT and SDT in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace receiver_test {

constexpr size_t kPacket = 188;

struct TsHeader {
    bool sync = false;
    bool error = false;
    bool unit_start = false;
    uint16_t pid = 0;
    uint8_t scrambling = 0;
    uint8_t adaptation = 0;  // adaptation_field_control
    uint8_t counter = 0;
};

TsHeader ReadHeader(const uint8_t* packet);

// Payload of a stream packet: the PID it names and its sequence number.
uint16_t PayloadPid(const uint8_t* packet);
uint64_t PayloadSequence(const uint8_t* packet);

uint32_t Crc32Mpeg2(const uint8_t* data, size_t size);

struct Section {
    size_t packet = 0;  // index of the packet it began in
    std::vector<uint8_t> bytes;
    bool crc_ok = false;
    uint8_t table_id() const { return bytes[0]; }
};

// The sections each PID carries, in order, gathered over packet boundaries;
// `pids` says which PIDs to gather.
std::map<uint16_t, std::vector<Section>> GatherSections(const std::vector<uint8_t>& stream,
                                                        const std::vector<uint16_t>& pids);

struct Pat {
    uint16_t transport_stream_id = 0;
    std::map<uint16_t, uint16_t> programs;  // program number -> PMT PID
};
struct Pmt {
    uint16_t program_number = 0;
    uint16_t pcr_pid = 0;
    std::vector<std::pair<uint8_t, uint16_t>> streams;  // stream type, PID
};
struct SdtService {
    uint16_t service_id = 0;
    uint8_t running_status = 0;
    uint8_t service_type = 0;
    std::string provider;
    std::string name;  // as carried, character table byte included
};
struct Sdt {
    uint16_t transport_stream_id = 0;
    uint16_t original_network_id = 0;
    std::vector<SdtService> services;
};

Pat ReadPat(const Section& section);
Pmt ReadPmt(const Section& section);
Sdt ReadSdt(const Section& section);

}  // namespace receiver_test
