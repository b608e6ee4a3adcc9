/*
 * Reads back transport packets, reassembles the sections they carry per PID, checks each with the
 * MPEG-2 CRC and decodes PAT, PMT and SDT fields from them. GatherSections runs ReadHeader on each
 * 188-byte packet, joins payload bytes into one open Section per PID and hands it out once its
 * declared length is reached. crc_ok is whether Crc32Mpeg2 over the whole section, its own CRC
 * included, came to zero. The Read* functions take a complete section as GatherSections gives it
 * and index into its bytes directly.
 */
#include "tests/receiver/content/ts_reading.h"

namespace receiver_test {

namespace {

uint16_t Word(const uint8_t* at) {
    // Big-endian: the byte at `at` is the high one.
    return static_cast<uint16_t>(at[0] << 8 | at[1]);
}

// Section length from the 12 bits after the table id.
size_t SectionSize(const std::vector<uint8_t>& bytes) {
    // Example: bytes[1] = 0xB0, bytes[2] = 0x0D gives 3 + 13 = 16 bytes, the three header bytes
    // plus the length.
    return 3 + ((bytes[1] & 0x0F) << 8 | bytes[2]);
}

}  // namespace

TsHeader ReadHeader(const uint8_t* packet) {
    TsHeader header;
    header.sync = packet[0] == 0x47;
    header.error = (packet[1] & 0x80) != 0;
    header.unit_start = (packet[1] & 0x40) != 0;
    // The PID is the low 5 bits of byte 1 and all of byte 2, 13 bits in all.
    header.pid = static_cast<uint16_t>((packet[1] & 0x1F) << 8 | packet[2]);
    header.scrambling = packet[3] >> 6;
    // Bit 0 set means a payload follows, bit 1 an adaptation field; 3 is both.
    header.adaptation = (packet[3] >> 4) & 0x03;
    header.counter = packet[3] & 0x0F;
    return header;
}

uint16_t PayloadPid(const uint8_t* packet) {
    return Word(packet + 4);
}

uint64_t PayloadSequence(const uint8_t* packet) {
    uint64_t sequence = 0;
    // Eight bytes from offset 6, most significant first.
    for (int i = 0; i < 8; ++i) sequence = sequence << 8 | packet[6 + i];
    return sequence;
}

uint32_t Crc32Mpeg2(const uint8_t* data, size_t size) {
    // MSB first, starting from all ones, with no reflection and no final XOR, so running it over a
    // section together with its trailing CRC gives 0 when the section is intact.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = ((data[i] >> bit) & 1) != 0;
            const bool top = (crc & 0x80000000) != 0;
            crc <<= 1;
            // The polynomial is applied when the incoming bit differs from the bit shifted out.
            if (in != top) crc ^= 0x04C11DB7;
        }
    }
    return crc;
}

std::map<uint16_t, std::vector<Section>> GatherSections(const std::vector<uint8_t>& stream,
                                                        const std::vector<uint16_t>& pids) {
    std::map<uint16_t, std::vector<Section>> out;
    std::map<uint16_t, Section> open;
    // A partial packet at the end of the stream is ignored.
    for (size_t p = 0; p + kPacket <= stream.size(); p += kPacket) {
        const uint8_t* packet = stream.data() + p;
        const TsHeader header = ReadHeader(packet);
        bool wanted = false;
        for (uint16_t pid : pids) wanted = wanted || pid == header.pid;
        // Packets whose adaptation control has no payload bit carry no section bytes.
        if (!wanted || !(header.adaptation & 1)) continue;
        size_t at = 4;
        // Skips the length byte and the field it counts; a length of 7 puts the payload at 12.
        if (header.adaptation & 2) at += 1 + packet[4];
        if (header.unit_start) {
            // The bytes before the pointer would end an earlier section: the
            // unit never splits one that way, so a new one simply begins.
            at += 1 + packet[at];
            // Any section still open on this PID is dropped unfinished when the new one replaces
            // it.
            open[header.pid] = Section{p / kPacket, {}, false};
        } else if (open.count(header.pid) == 0) {
            // Continuation bytes with no section open, as when the stream starts mid-section, are
            // dropped.
            continue;
        }
        Section& section = open[header.pid];
        // The rest of the packet, stuffing included, is appended; the resize below trims to the
        // declared length.
        section.bytes.insert(section.bytes.end(), packet + at, packet + kPacket);
        // Three bytes are needed before the length can be read at all.
        if (section.bytes.size() >= 3 && section.bytes.size() >= SectionSize(section.bytes)) {
            section.bytes.resize(SectionSize(section.bytes));
            section.crc_ok = Crc32Mpeg2(section.bytes.data(), section.bytes.size()) == 0;
            // Sections with a bad CRC are kept as well, with crc_ok false.
            out[header.pid].push_back(section);
            // Whatever follows the section end in the same packet is discarded, so at most one
            // section ends per packet.
            open.erase(header.pid);
        }
    }
    return out;
}

Pat ReadPat(const Section& section) {
    const std::vector<uint8_t>& b = section.bytes;
    Pat pat;
    // Entries run from byte 8 to 4 bytes before the end, which hold the CRC; each is a program
    // number then a 13-bit PID.
    pat.transport_stream_id = Word(&b[3]);
    for (size_t at = 8; at + 4 <= b.size() - 4; at += 4)
        pat.programs[Word(&b[at])] = Word(&b[at + 2]) & 0x1FFF;
    return pat;
}

Pmt ReadPmt(const Section& section) {
    const std::vector<uint8_t>& b = section.bytes;
    Pmt pmt;
    pmt.program_number = Word(&b[3]);
    pmt.pcr_pid = Word(&b[8]) & 0x1FFF;
    // Skips the 12-byte fixed part and program_info_length; each stream entry is type, 13-bit PID
    // and a 12-bit info length that is skipped.
    size_t at = 12 + (Word(&b[10]) & 0x0FFF);
    while (at + 5 <= b.size() - 4) {
        pmt.streams.push_back({b[at], static_cast<uint16_t>(Word(&b[at + 1]) & 0x1FFF)});
        at += 5 + (Word(&b[at + 3]) & 0x0FFF);
    }
    return pmt;
}

Sdt ReadSdt(const Section& section) {
    const std::vector<uint8_t>& b = section.bytes;
    Sdt sdt;
    sdt.transport_stream_id = Word(&b[3]);
    sdt.original_network_id = Word(&b[8]);
    // Services start after the 11 fixed bytes; each entry is service id, one byte, then running
    // status in the top 3 bits beside a 12-bit descriptor loop length.
    size_t at = 11;
    while (at + 5 <= b.size() - 4) {
        SdtService service;
        service.service_id = Word(&b[at]);
        service.running_status = b[at + 3] >> 5;
        const size_t loop = Word(&b[at + 3]) & 0x0FFF;
        for (size_t d = at + 5; d + 2 <= at + 5 + loop; d += 2 + b[d + 1]) {
            // Only descriptors with tag 0x48 are read; others are stepped over by their length
            // byte.
            if (b[d] != 0x48) continue;
            service.service_type = b[d + 2];
            const size_t provider = b[d + 3];
            // Layout after tag and length: type, provider length, provider, name length, name.
            service.provider.assign(b.begin() + d + 4, b.begin() + d + 4 + provider);
            const size_t name = b[d + 4 + provider];
            service.name.assign(b.begin() + d + 5 + provider, b.begin() + d + 5 + provider + name);
        }
        sdt.services.push_back(service);
        at += 5 + loop;
    }
    return sdt;
}

}  // namespace receiver_test
