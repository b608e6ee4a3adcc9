// The air around the receiver: which multiplexes are on which frequencies, and
// what a demodulator has to be set to for each of them to decode.
//
// A multiplex decodes when the demodulator runs with its mode select value
// (register 0x0C bits 0-1) and its two receive options (0x18 bit 0, 0x19 bit 0)
// and when the carrier word programmed in 0x08..0x0B lies within `pull_in` of
// `carrier_word`. The demodulator reports the carrier it measures as
// `carrier_word - measured_offset` (32-bit, wrapping): a multiplex whose
// measured carrier is off by a known amount makes a receiver correct it.
// Once it hears the signal, the demodulator also reports the transmission mode
// it measures (`measured_mode`, register 0x1F bits 0-5).
//
// How well it receives (level, carrier to noise, errors): reception_model.h.
// What it carries: the built-in stream laid out from `content`, or the
// transport-stream file named by `source` (file_source.h).
//
// The JSON form is described in docs/broadcast-plan.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace receiver {

constexpr uint32_t kDefaultPullIn = 60000;
constexpr double kDefaultLevelDbm = -60.0;
// Clean: the noise the air adds costs no packet.
constexpr double kDefaultCnrDb = 40.0;
constexpr uint8_t kHighestMeasuredMode = 0x3F;  // six bits of register 0x1F
// 188-byte packets at about 20 Mbit/s.
constexpr uint32_t kDefaultPacketRate = 13300;
// The transport stream's rate: 16QAM, LDPC rate 0.8 and the 595-symbol frame
// header give 20,791,296 bit/s, one of the usual rates on the air and close to
// kDefaultPacketRate. DMB-T/H rates run from 4,812,800 to 32,486,400 bit/s.
constexpr uint32_t kDefaultBitRate = 20791296;
constexpr uint32_t kLowestBitRate = 1000000;
constexpr uint32_t kHighestBitRate = 100000000;
// So that a service's PMT stays within one section.
constexpr size_t kMaxContentPids = 200;

// What the multiplex carries: a service name and the PIDs it uses, which lay
// out its transport stream (service_layout.h).
struct MultiplexContent {
    std::string name;
    std::vector<uint16_t> pids;

    bool operator==(const MultiplexContent& other) const;
};

struct Multiplex {
    uint32_t frequency_khz = 0;
    uint8_t mode_select = 0;  // 0..2
    uint8_t r18_bit0 = 0;
    uint8_t r19_bit0 = 0;
    uint32_t carrier_word = 0;
    uint32_t measured_offset = 0;
    uint32_t pull_in = kDefaultPullIn;
    double level_dbm = kDefaultLevelDbm;        // at the antenna, on the channel's centre
    double error_rate = 0.0;                    // fraction of decoded packets in error, 0..1
    double cnr_db = kDefaultCnrDb;              // carrier to noise as it arrives
    uint8_t measured_mode = 0;                  // what register 0x1F reports, 0..0x3F
    uint32_t packet_rate = kDefaultPacketRate;  // packets per second while decoding
    uint32_t bit_rate = kDefaultBitRate;        // of its transport stream, bits per second
    MultiplexContent content;
    // A transport-stream file played in place of the built-in stream; empty:
    // none. Read from a plan file, a relative path is taken from the plan's folder.
    std::string source;

    uint32_t MeasuredCarrier() const { return carrier_word - measured_offset; }
    bool operator==(const Multiplex& other) const;
};

struct BroadcastPlan {
    // The demodulator's packet and error counters at power-on. They are free
    // running 32-bit counters: a value just short of 2^32 makes them wrap soon.
    uint32_t counter_start = 0;
    std::vector<Multiplex> multiplexes;

    bool operator==(const BroadcastPlan& other) const;
};

// Throws std::runtime_error naming the first field out of range, or two
// multiplexes so close that one synthesizer setting would capture both.
void ValidateBroadcastPlan(const BroadcastPlan& plan);

// Throws std::runtime_error when a multiplex's `source` does not read as a
// transport stream: "broadcast plan: multiplexes[1].source: " and what is wrong
// with the file (transport_file.h).
void CheckPlanSources(const BroadcastPlan& plan);

// Both directions validate. Reading refuses unknown and mistyped fields, takes
// a relative `source` from `base_dir` (the current folder when empty) and
// checks every source file.
BroadcastPlan BroadcastPlanFromJson(const nlohmann::json& json, const std::string& base_dir = "");
nlohmann::json BroadcastPlanToJson(const BroadcastPlan& plan);
BroadcastPlan ParseBroadcastPlan(const std::string& text, const std::string& base_dir = "");
// Sources are taken from the plan file's folder.
BroadcastPlan LoadBroadcastPlanFile(const std::string& path);

}  // namespace receiver
