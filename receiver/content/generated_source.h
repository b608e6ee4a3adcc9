// The built-in transport stream of a multiplex: its service laid out as
// service_layout.h says, tables and streams interleaved in a fixed cycle of
// about one second (bit_rate / 1504 packets, whole):
//   - ten times a cycle, evenly spaced from its start: the PAT, then the PMT
//     (every 100 ms); the first time also the SDT (every second);
//   - every other packet goes to the service's streams and to null packets
//     (PID 0x1FFF), spread evenly: the video stream 24 shares, each audio
//     stream 3, null packets one share in four of the whole.
// Each PID's packets carry continuity counters that run on from cycle to
// cycle. A stream packet's payload starts with its PID (two bytes, big-endian)
// and its sequence number among that PID's packets since the air began (eight
// bytes, big-endian); the rest is a fixed filler made from the PID. Sections
// and null packets are the same every time but for their counters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "receiver/content/psi_sections.h"
#include "receiver/content/service_layout.h"
#include "receiver/content/transport_source.h"

namespace receiver {

constexpr uint32_t kTableRepeatsPerCycle = 10;
constexpr uint32_t kVideoShares = 24;
constexpr uint32_t kAudioShares = 3;
// Offsets in the payload of a stream packet.
constexpr size_t kPayloadPidOffset = 4;
constexpr size_t kPayloadSequenceOffset = 6;

class GeneratedSource : public TransportSource {
  public:
    explicit GeneratedSource(const Multiplex& mux);

    const ServiceLayout& layout() const { return layout_; }
    uint64_t CycleLength() const { return slots_.size(); }

    void Pids(uint64_t first, size_t count, uint16_t* out) const override;
    void Write(uint64_t first, size_t count, uint8_t* out) const override;

  private:
    enum class Kind : uint8_t { Null, Table, Stream };
    // One packet position of the cycle.
    struct Slot {
        uint16_t pid;
        uint16_t form;     // index in forms_
        uint16_t counter;  // index in per_cycle_: the PID's count
        Kind kind;
        uint32_t ordinal;  // packets of the PID before this one in the cycle
    };

    uint16_t AddForm(const TsPacket& packet);
    uint16_t AddCounter();
    void PlaceTables(const std::vector<uint8_t>& pat, const std::vector<uint8_t>& pmt,
                     const std::vector<uint8_t>& sdt);
    void FillRest();

    ServiceLayout layout_;
    std::vector<Slot> slots_;
    std::vector<bool> placed_;
    std::vector<TsPacket> forms_;
    std::vector<uint32_t> per_cycle_;
};

std::shared_ptr<const TransportSource> MakeGeneratedSource(const Multiplex& mux);

}  // namespace receiver
