/*
 * Generates a multiplex's packets from a fixed cycle of slots, one for each kTsPacketBits of its
 * bit_rate. The constructor places the PAT, PMT and SDT packets at evenly spaced repeats. It fills
 * every remaining slot by weighted round robin among the service's streams and null packets.
 * Finally it numbers each slot within its counter. Write copies the slot's stored packet form and
 * stamps a running sequence, derived from the cycle and ordinal, into the continuity counter and,
 * for stream packets, into the payload. Slots refer by index into forms_ and per_cycle_, which
 * only the constructor fills.
 */
#include "receiver/content/generated_source.h"

#include <cstring>

namespace receiver {

namespace {

constexpr uint8_t kPayloadOnly = 0x10;
constexpr uint8_t kNullFill = 0xFF;
// Null packets take one share in four: a third of what the streams take.
constexpr uint32_t kStreamSharesPerNullShare = 3;

TsPacket NullPacket() {
    TsPacket packet;
    // The fill makes the null payload all 0xFF before the header bytes are overwritten.
    packet.fill(kNullFill);
    packet[0] = kTsSyncByte;
    packet[1] = static_cast<uint8_t>(kNullPid >> 8);
    packet[2] = static_cast<uint8_t>(kNullPid);
    packet[3] = kPayloadOnly;
    return packet;
}

TsPacket StreamPacket(uint16_t pid) {
    TsPacket packet{};
    packet[0] = kTsSyncByte;
    packet[1] = static_cast<uint8_t>(pid >> 8);
    packet[2] = static_cast<uint8_t>(pid);
    packet[3] = kPayloadOnly;
    packet[kPayloadPidOffset] = packet[1];
    packet[kPayloadPidOffset + 1] = packet[2];
    // Bytes after the eight sequence bytes hold a pattern from the PID and position; the sequence
    // bytes stay zero here and Write fills them in.
    for (size_t i = kPayloadSequenceOffset + 8; i < kTsPacketSize; ++i)
        packet[i] = static_cast<uint8_t>(pid + i);
    return packet;
}

}  // namespace

GeneratedSource::GeneratedSource(const Multiplex& mux) : layout_(LayoutOf(mux)) {
    // Any bits of bit_rate short of a whole packet are dropped from the cycle.
    const size_t cycle = mux.bit_rate / kTsPacketBits;
    slots_.resize(cycle);
    placed_.assign(cycle, false);
    PlaceTables(PatSection(layout_), PmtSection(layout_), SdtSection(layout_));
    FillRest();
    // placed_ only matters while building, so it is released here.
    placed_.clear();
    std::vector<uint32_t> seen(per_cycle_.size(), 0);
    // An ordinal is the slot's rank among slots that share its counter; seen ends up holding each
    // counter's packets per cycle.
    for (Slot& slot : slots_) slot.ordinal = seen[slot.counter]++;
    per_cycle_ = seen;
}

uint16_t GeneratedSource::AddForm(const TsPacket& packet) {
    forms_.push_back(packet);
    return static_cast<uint16_t>(forms_.size() - 1);
}

uint16_t GeneratedSource::AddCounter() {
    per_cycle_.push_back(0);
    return static_cast<uint16_t>(per_cycle_.size() - 1);
}

void GeneratedSource::PlaceTables(const std::vector<uint8_t>& pat, const std::vector<uint8_t>& pmt,
                                  const std::vector<uint8_t>& sdt) {
    struct Table {
        uint16_t pid;
        std::vector<uint16_t> forms;
        uint16_t counter;
    };
    auto table = [this](uint16_t pid, const std::vector<uint8_t>& section) {
        Table out{pid, {}, AddCounter()};
        for (const TsPacket& packet : Packetize(pid, section)) out.forms.push_back(AddForm(packet));
        return out;
    };
    const Table tables[] = {table(kPatPid, pat), table(layout_.pmt_pid, pmt), table(kSdtPid, sdt)};
    const size_t with_sdt = 3;
    const size_t without_sdt = 2;
    for (uint32_t repeat = 0; repeat < kTableRepeatsPerCycle; ++repeat) {
        // Repeat r starts at r × cycle / kTableRepeatsPerCycle, spreading the repeats evenly, and
        // only the first repeat carries the SDT.
        size_t at = repeat * slots_.size() / kTableRepeatsPerCycle;
        const size_t count = repeat == 0 ? with_sdt : without_sdt;
        for (size_t t = 0; t < count; ++t) {
            for (uint16_t form : tables[t].forms) {
                slots_[at] = {tables[t].pid, form, tables[t].counter, Kind::Table, 0};
                // Each table run is written from at onward and must fit before the next repeat and
                // the end of the cycle.
                placed_[at++] = true;
            }
        }
    }
}

// Smooth weighted round robin over the positions the tables left: each
// position goes to the candidate furthest behind its share.
void GeneratedSource::FillRest() {
    struct Candidate {
        uint16_t pid;
        uint16_t form;
        uint16_t counter;
        Kind kind;
        int64_t weight;
        int64_t credit;
    };
    std::vector<Candidate> candidates;
    int64_t stream_shares = 0;
    for (size_t i = 0; i < layout_.streams.size(); ++i) {
        const uint16_t pid = layout_.streams[i].pid;
        const int64_t weight = i == 0 ? kVideoShares : kAudioShares;
        candidates.push_back(
            {pid, AddForm(StreamPacket(pid)), AddCounter(), Kind::Stream, weight, 0});
        stream_shares += weight;
    }
    // With no streams the null candidate still gets weight 1, so every free slot becomes a null
    // packet.
    const int64_t null_shares = stream_shares == 0 ? 1 : stream_shares / kStreamSharesPerNullShare;
    candidates.push_back(
        {kNullPid, AddForm(NullPacket()), AddCounter(), Kind::Null, null_shares, 0});
    const int64_t total = stream_shares + null_shares;

    for (size_t at = 0; at < slots_.size(); ++at) {
        if (placed_[at]) continue;
        Candidate* best = nullptr;
        for (Candidate& candidate : candidates) {
            // Weights 3 and 1 (total 4) give credits 3,1, so A is picked (-1,1); then 2,2 ties and
            // A stays, since > is strict (-2,2); then 1,3 picks B; then 4,0 picks A, so the order
            // is A,A,B,A.
            candidate.credit += candidate.weight;
            if (best == nullptr || candidate.credit > best->credit) best = &candidate;
        }
        // Subtracting the total keeps all credits summing to zero, so no candidate drifts from its
        // share.
        best->credit -= total;
        slots_[at] = {best->pid, best->form, best->counter, best->kind, 0};
    }
}

void GeneratedSource::Pids(uint64_t first, size_t count, uint16_t* out) const {
    const size_t cycle = slots_.size();
    size_t at = static_cast<size_t>(first % cycle);
    for (size_t i = 0; i < count; ++i) {
        out[i] = slots_[at].pid;
        if (++at == cycle) at = 0;
    }
}

void GeneratedSource::Write(uint64_t first, size_t count, uint8_t* out) const {
    const size_t cycle_length = slots_.size();
    uint64_t cycle = first / cycle_length;
    size_t at = static_cast<size_t>(first % cycle_length);
    for (size_t i = 0; i < count; ++i, out += kTsPacketSize) {
        const Slot& slot = slots_[at];
        std::memcpy(out, forms_[slot.form].data(), kTsPacketSize);
        // Null packets keep their stored header, with counter 0 on every pass.
        if (slot.kind != Kind::Null) {
            // The sequence counts this counter's packets since packet 0: for example, 3 per cycle,
            // cycle 2 and ordinal 1 give 7.
            const uint64_t sequence = cycle * per_cycle_[slot.counter] + slot.ordinal;
            // Its low four bits become the continuity counter, so successive packets on one
            // counter count on by one.
            out[3] = static_cast<uint8_t>(kPayloadOnly | (sequence & 0x0F));
            if (slot.kind == Kind::Stream) {
                // The full 64-bit sequence is written most significant byte first into the
                // payload.
                for (int byte = 0; byte < 8; ++byte)
                    out[kPayloadSequenceOffset + byte] =
                        static_cast<uint8_t>(sequence >> (56 - 8 * byte));
            }
        }
        if (++at == cycle_length) {
            at = 0;
            ++cycle;
        }
    }
}

std::shared_ptr<const TransportSource> MakeGeneratedSource(const Multiplex& mux) {
    return std::make_shared<GeneratedSource>(mux);
}

}  // namespace receiver
