/*
 * Builds the PAT, PMT and SDT sections for a ServiceLayout and cuts a section into 188-byte
 * transport packets. Each table function assembles only its body bytes and hands them to Section,
 * which puts the long-form header in front, fills in section_length once the body size is known,
 * and appends the CRC computed over everything before it. DvbText prepares the service name that
 * SdtSection places in its service descriptor.
 */
#include "receiver/content/psi_sections.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "receiver/ts/crc32_mpeg.h"

namespace receiver {

namespace {

constexpr size_t kHeaderBytes = 3;  // table id, flags and section length
constexpr size_t kCrcBytes = 4;
constexpr uint8_t kPsiFlags = 0xB0;         // section syntax 1, '0', reserved 11
constexpr uint8_t kSiFlags = 0xF0;          // section syntax 1, reserved future use 1, reserved 11
constexpr uint8_t kCurrentVersion0 = 0xC1;  // reserved 11, version 0, current
constexpr uint8_t kRunning = 4;
constexpr uint8_t kUtf8Table = 0x15;
constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kPayloadOnly = 0x10;
constexpr uint8_t kUnitStart = 0x40;
constexpr uint8_t kStuffing = 0xFF;

// Most significant byte first.
void PutWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

// The 13-bit PID behind three reserved bits.
void PutPid(std::vector<uint8_t>& out, uint16_t pid) {
    PutWord(out, static_cast<uint16_t>(0xE000 | pid));
}

// A long-form section: header, table id extension, version and numbering, the
// body, then the CRC.
std::vector<uint8_t> Section(uint8_t table_id, uint8_t flags, uint16_t extension,
                             const std::vector<uint8_t>& body) {
    // Bytes 1 and 2 are placeholders until the section length is known.
    std::vector<uint8_t> out = {table_id, 0, 0};
    PutWord(out, extension);
    // Version byte, then section_number 0 and last_section_number 0.
    out.insert(out.end(), {kCurrentVersion0, 0, 0});
    out.insert(out.end(), body.begin(), body.end());
    // section_length counts the bytes after the length field up to the end of the CRC. For a PAT
    // with its 4-byte body, out holds 3 + 2 + 3 + 4 = 12 bytes, so the length is 12 - 3 + 4 = 13.
    const size_t length = out.size() - kHeaderBytes + kCrcBytes;
    // The length's high bits share byte 1 with the flag bits.
    out[1] = static_cast<uint8_t>(flags | length >> 8);
    out[2] = static_cast<uint8_t>(length);
    // The CRC covers the header with its final length, so it must come after the length is
    // written; it is appended most significant byte first.
    const uint32_t crc = Crc32Mpeg(out.data(), out.size());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(crc >> shift));
    return out;
}

bool IsUtf8Continuation(uint8_t byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

std::vector<uint8_t> PatSection(const ServiceLayout& layout) {
    std::vector<uint8_t> body;
    PutWord(body, layout.service_id);
    PutPid(body, layout.pmt_pid);
    return Section(kPatTableId, kPsiFlags, layout.transport_stream_id, body);
}

std::vector<uint8_t> PmtSection(const ServiceLayout& layout) {
    std::vector<uint8_t> body;
    PutPid(body, kNullPid);  // no PCR
    PutWord(body, 0xF000);   // reserved, no program descriptors
    for (const ElementaryStream& stream : layout.streams) {
        body.push_back(stream.stream_type);
        PutPid(body, stream.pid);
        PutWord(body, 0xF000);  // reserved, no stream descriptors
    }
    return Section(kPmtTableId, kPsiFlags, layout.service_id, body);
}

std::vector<uint8_t> DvbText(const std::string& text) {
    // The cut steps back while the byte at the cut is a UTF-8 continuation byte, so a multibyte
    // character is never split. If a two-byte character starts at byte 199, byte 200 is its
    // continuation and size drops to 199. The size > 0 test stops the walk at zero.
    size_t size = std::min(text.size(), kMaxServiceNameBytes);
    while (size < text.size() && size > 0 && IsUtf8Continuation(static_cast<uint8_t>(text[size])))
        --size;
    std::vector<uint8_t> out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
    // A first byte below 0x20 would be read as a character-table selector, so such a name also
    // gets the 0x15 prefix. An empty name stays empty and unprefixed.
    const bool plain =
        std::all_of(out.begin(), out.end(), [](uint8_t byte) { return byte < 0x80; }) &&
        (out.empty() || out[0] >= kFirstPrintable);
    if (!plain) out.insert(out.begin(), kUtf8Table);
    return out;
}

std::vector<uint8_t> SdtSection(const ServiceLayout& layout) {
    const std::vector<uint8_t> name = DvbText(layout.name);
    // Tag, a length placeholder, the service type, a zero provider-name length, then the
    // service-name length.
    std::vector<uint8_t> descriptor = {kServiceDescriptorTag, 0, kDigitalTelevisionService, 0,
                                       static_cast<uint8_t>(name.size())};
    descriptor.insert(descriptor.end(), name.begin(), name.end());
    // descriptor_length counts the bytes after the tag and the length byte.
    descriptor[1] = static_cast<uint8_t>(descriptor.size() - 2);

    std::vector<uint8_t> body;
    PutWord(body, layout.original_network_id);
    body.push_back(0xFF);  // reserved future use
    PutWord(body, layout.service_id);
    body.push_back(0xFC);  // reserved future use, no EIT schedule, no EIT present/following
    // running_status sits in the top three bits with free_CA_mode 0, and descriptors_loop_length
    // sits in the low 12 bits.
    PutWord(body, static_cast<uint16_t>(kRunning << 13 | descriptor.size()));  // not scrambled
    body.insert(body.end(), descriptor.begin(), descriptor.end());
    return Section(kSdtActualTableId, kSiFlags, layout.transport_stream_id, body);
}

std::vector<TsPacket> Packetize(uint16_t pid, const std::vector<uint8_t>& section) {
    std::vector<TsPacket> packets;
    size_t done = 0;
    // The `packets.empty()` test makes even an empty section yield one packet.
    while (done < section.size() || packets.empty()) {
        TsPacket packet;
        packet.fill(kStuffing);
        const bool first = packets.empty();
        packet[0] = kTsSyncByte;
        packet[1] = static_cast<uint8_t>((first ? kUnitStart : 0) | pid >> 8);
        packet[2] = static_cast<uint8_t>(pid);
        // Continuity counter 0.
        packet[3] = kPayloadOnly;
        size_t at = 4;
        // Only the first packet has a pointer field, so it carries 183 section bytes and each
        // later packet carries 184. A 200-byte section therefore takes two packets: 183 bytes,
        // then 17 bytes followed by stuffing.
        if (first) packet[at++] = 0;  // pointer field: the section starts at once
        const size_t part = std::min(section.size() - done, kTsPacketSize - at);
        std::memcpy(packet.data() + at, section.data() + done, part);
        done += part;
        packets.push_back(packet);
    }
    return packets;
}

}  // namespace receiver
