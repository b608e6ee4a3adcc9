/*
 * Reads the PAT, each PMT and the actual SDT out of transport packets through libdvbpsi decoders
 * and keeps what they say in one PsiTables. Packet sends each packet by PID to the PAT handle, the
 * SDT demux handle or the PMT decoder the current PAT lists for that PID. libdvbpsi calls back
 * into State with the State pointer it was given; each callback copies fields into the tables and
 * then deletes the decoded table. Each new PAT rebuilds the program list and the set of PMT
 * decoders, and keeps the decoders whose PID is still listed.
 */
#include "tools/dmbt/stream/psi_report.h"

#include <cstdio>

#include "receiver/content/psi_sections.h"

// libdvbpsi's headers rely on the ones before them: the order matters.
// clang-format off
#include <dvbpsi/dvbpsi.h>
#include <dvbpsi/psi.h>
#include <dvbpsi/descriptor.h>
#include <dvbpsi/demux.h>
#include <dvbpsi/pat.h>
#include <dvbpsi/pmt.h>
#include <dvbpsi/sdt.h>
#include <dvbpsi/dr_48.h>
// clang-format on

namespace dmbt {

namespace {

using receiver::kSdtActualTableId;
using receiver::kServiceDescriptorTag;

// A text's first byte below 0x20 chooses its character table; 0x15 is UTF-8,
// 0x10 takes two more bytes.
constexpr uint8_t kUtf8Table = 0x15;
constexpr uint8_t kIso8859Table = 0x10;
constexpr uint8_t kFirstCharacter = 0x20;

// Message callback that throws away every libdvbpsi message, so nothing is printed.
void Quiet(dvbpsi_t*, const dvbpsi_msg_level_t, const char*) {}

// Owns one libdvbpsi handle, made when the member is initialised and deleted with the object;
// copying is deleted so that no handle is deleted twice.
struct Handle {
    dvbpsi_t* handle = dvbpsi_new(&Quiet, DVBPSI_MSG_NONE);
    ~Handle() { dvbpsi_delete(handle); }
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// The text as UTF-8: the tables other than UTF-8 are read as Latin-1, which
// is right for ASCII and near enough for a report.
std::string DvbText(const uint8_t* text, size_t length) {
    size_t at = 0;
    bool utf8 = false;
    // Only a first byte below 0x20 selects a table; any other first byte is text. For example,
    // {0x10, 0x00, 0x05, 'A'} skips three bytes and gives "A".
    if (length > 0 && text[0] < kFirstCharacter) {
        utf8 = text[0] == kUtf8Table;
        at = text[0] == kIso8859Table ? 3 : 1;
    }
    std::string out;
    for (; at < length; ++at) {
        const uint8_t c = text[at];
        // Other bytes are Latin-1 turned into two UTF-8 bytes, e.g. 0xE9 gives 0xC3 0xA9; bytes
        // 0x80 to 0x9F add nothing.
        if (utf8 || c < 0x80) {
            out += static_cast<char>(c);
        } else if (c >= 0xA0) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

const ProgramInfo* PsiTables::FindNumber(uint16_t number) const {
    for (const ProgramInfo& program : programs) {
        if (program.number == number) return &program;
    }
    return nullptr;
}

const ProgramInfo* PsiTables::FindName(const std::string& name) const {
    for (const ProgramInfo& program : programs) {
        if (program.name == name) return &program;
    }
    return nullptr;
}

// A program that only the SDT named has pmt_pid 0, so it never holds this back.
bool PsiTables::Complete() const {
    if (!pat_seen || !sdt_seen) return false;
    for (const ProgramInfo& program : programs) {
        if (program.pmt_pid != 0 && !program.pmt_seen) return false;
    }
    return true;
}

std::string StreamTypeName(uint8_t stream_type) {
    switch (stream_type) {
        case 0x01:
            return "MPEG-1 video";
        case 0x02:
            return "MPEG-2 video";
        case 0x03:
            return "MPEG-1 audio";
        case 0x04:
            return "MPEG-2 audio";
        case 0x06:
            return "private data";
        case 0x0F:
            return "AAC audio";
        case 0x10:
            return "MPEG-4 video";
        case 0x11:
            return "AAC LATM audio";
        case 0x1B:
            return "H.264 video";
        case 0x24:
            return "HEVC video";
        case 0x81:
            return "AC-3 audio";
        default:
            break;
    }
    // Unlisted types are shown in hex, e.g. 0x42 gives "stream type 0x42".
    char text[32];
    std::snprintf(text, sizeof text, "stream type 0x%02X", stream_type);
    return text;
}

bool IsVideoStream(uint8_t stream_type) {
    switch (stream_type) {
        case 0x01:
        case 0x02:
        case 0x10:
        case 0x1B:
        case 0x24:
            return true;
        default:
            return false;
    }
}

bool IsAudioStream(uint8_t stream_type) {
    switch (stream_type) {
        case 0x03:
        case 0x04:
        case 0x0F:
        case 0x11:
        case 0x81:
            return true;
        default:
            return false;
    }
}

// libdvbpsi keeps this object's address as callback data; it lives on the heap behind PsiReader's
// unique_ptr, so that address holds for the reader's lifetime.
struct PsiReader::State {
    PsiTables tables;
    Handle pat;
    Handle sdt;
    std::map<uint16_t, std::unique_ptr<Handle>> pmts;  // by PID

    // Finds the program or appends an empty one with that number. An append can invalidate
    // references returned earlier.
    ProgramInfo& Program(uint16_t number) {
        for (ProgramInfo& program : tables.programs) {
            if (program.number == number) return program;
        }
        tables.programs.push_back(ProgramInfo{});
        tables.programs.back().number = number;
        return tables.programs.back();
    }

    // The callback owns the decoded PAT and deletes it once TakePat has copied it.
    static void OnPat(void* data, dvbpsi_pat_t* pat) {
        State& state = *static_cast<State*>(data);
        state.TakePat(*pat);
        dvbpsi_pat_delete(pat);
    }

    // The stream list is replaced, not added to, so a new PMT version leaves no old streams. A PMT
    // for a number not yet known adds a program.
    static void OnPmt(void* data, dvbpsi_pmt_t* pmt) {
        State& state = *static_cast<State*>(data);
        ProgramInfo& program = state.Program(pmt->i_program_number);
        program.pmt_seen = true;
        program.pcr_pid = pmt->i_pcr_pid;
        program.streams.clear();
        for (const dvbpsi_pmt_es_t* es = pmt->p_first_es; es != nullptr; es = es->p_next) {
            program.streams.push_back({es->i_pid, es->i_type});
        }
        dvbpsi_pmt_delete(pmt);
    }

    // Each service descriptor overwrites the name, provider and type. A service the list lacks is
    // appended with pmt_pid 0.
    static void OnSdt(void* data, dvbpsi_sdt_t* sdt) {
        State& state = *static_cast<State*>(data);
        state.tables.sdt_seen = true;
        state.tables.original_network_id = sdt->i_network_id;
        for (dvbpsi_sdt_service_t* service = sdt->p_first_service; service != nullptr;
             service = service->p_next) {
            ProgramInfo& program = state.Program(service->i_service_id);
            for (dvbpsi_descriptor_t* d = service->p_first_descriptor; d != nullptr;
                 d = d->p_next) {
                if (d->i_tag != kServiceDescriptorTag) continue;
                const dvbpsi_service_dr_t* decoded = dvbpsi_DecodeServiceDr(d);
                if (decoded == nullptr) continue;
                program.service_type = decoded->i_service_type;
                program.name = DvbText(decoded->i_service_name, decoded->i_service_name_length);
                program.provider = DvbText(decoded->i_service_provider_name,
                                           decoded->i_service_provider_name_length);
            }
        }
        dvbpsi_sdt_delete(sdt);
    }

    // The demux calls this for each new table id and extension on the SDT PID; only the actual SDT
    // gets a decoder, and other tables there are ignored.
    static void OnNewTable(dvbpsi_t* handle, uint8_t table_id, uint16_t extension, void* data) {
        if (table_id != kSdtActualTableId) return;
        dvbpsi_sdt_attach(handle, table_id, extension, &OnSdt, data);
    }

    // Builds the new list in PAT order and starts from each known program's data, so names from
    // the SDT and PMTs already read survive a new PAT version.
    void TakePat(const dvbpsi_pat_t& pat) {
        tables.pat_seen = true;
        tables.transport_stream_id = pat.i_ts_id;
        std::vector<ProgramInfo> listed;
        std::map<uint16_t, std::unique_ptr<Handle>> decoders;
        for (const dvbpsi_pat_program_t* p = pat.p_first_program; p != nullptr; p = p->p_next) {
            // Program 0 points at the network information table, not a PMT.
            if (p->i_number == 0) continue;
            ProgramInfo program;
            if (const ProgramInfo* known = tables.FindNumber(p->i_number)) program = *known;
            // If program 5 moves from PMT PID 0x100 to 0x200, its old streams are dropped and it
            // waits for a PMT on the new PID.
            if (program.pmt_pid != p->i_pid) {
                program.pmt_seen = false;
                program.streams.clear();
            }
            program.number = p->i_number;
            program.pmt_pid = p->i_pid;
            listed.push_back(program);
            auto kept = pmts.find(p->i_pid);
            // Decoders are keyed by PID: a PID listed twice gets one decoder, attached for the
            // first program that lists it. A kept decoder keeps its partial sections.
            if (kept != pmts.end() && decoders.count(p->i_pid) == 0) {
                decoders[p->i_pid] = std::move(kept->second);
                pmts.erase(kept);
            } else if (decoders.count(p->i_pid) == 0) {
                auto decoder = std::make_unique<Handle>();
                dvbpsi_pmt_attach(decoder->handle, p->i_number, &OnPmt, this);
                decoders[p->i_pid] = std::move(decoder);
            }
        }
        // Services only the SDT names stay, after the PAT's.
        for (const ProgramInfo& program : tables.programs) {
            bool in_pat = false;
            for (const ProgramInfo& l : listed) in_pat = in_pat || l.number == program.number;
            // A program with no PMT PID that this PAT does not list is kept after the PAT's
            // programs; one with a PMT PID that is no longer listed is dropped.
            if (!in_pat && program.pmt_pid == 0) listed.push_back(program);
        }
        // What is left in pmts is no longer listed: these decoders are detached here, before the
        // assignment below destroys their handles.
        for (auto& [pid, decoder] : pmts) {
            dvbpsi_pmt_detach(decoder->handle);
        }
        tables.programs = std::move(listed);
        pmts = std::move(decoders);
    }
};

PsiReader::PsiReader() : state_(std::make_unique<State>()) {
    dvbpsi_pat_attach(state_->pat.handle, &State::OnPat, state_.get());
    dvbpsi_AttachDemux(state_->sdt.handle, &State::OnNewTable, state_.get());
}

// Detaches every decoder; the handles themselves are deleted afterwards with State.
PsiReader::~PsiReader() {
    for (auto& [pid, decoder] : state_->pmts) dvbpsi_pmt_detach(decoder->handle);
    dvbpsi_DetachDemux(state_->sdt.handle);
    dvbpsi_pat_detach(state_->pat.handle);
}

void PsiReader::Packet(const uint8_t* packet) {
    // The PID is the low 5 bits of byte 1 and all of byte 2, e.g. 0x41 0x00 gives 0x100.
    const uint16_t pid = static_cast<uint16_t>(((packet[1] & 0x1F) << 8) | packet[2]);
    // libdvbpsi takes a non-const packet but does not change it.
    uint8_t* data = const_cast<uint8_t*>(packet);
    if (pid == kPatPid) {
        dvbpsi_packet_push(state_->pat.handle, data);
    } else if (pid == kSdtPid) {
        dvbpsi_packet_push(state_->sdt.handle, data);
    } else {
        // Other PIDs are ignored unless the latest PAT lists them as a PMT PID.
        auto decoder = state_->pmts.find(pid);
        if (decoder != state_->pmts.end()) dvbpsi_packet_push(decoder->second->handle, data);
    }
}

const PsiTables& PsiReader::tables() const {
    return state_->tables;
}

// True only for PIDs of the latest PAT, because TakePat replaces pmts with that PAT's decoders.
bool PsiReader::IsPmtPid(uint16_t pid) const {
    return state_->pmts.count(pid) != 0;
}

}  // namespace dmbt
