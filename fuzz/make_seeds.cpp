// Writes the seed corpus of every fuzz target (fuzz/corpus/<family>/): the
// requests the end-to-end tests send, encoded call for call in the order each
// target reads its input, so that fuzzing starts from requests that succeed.
// Usage: make_seeds FOLDER
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/seed_writer.h"

namespace {

using fuzz::SeedWriter;
using Bytes = std::vector<uint8_t>;

// Set once by main before any Save; each family's files go into a subfolder of it.
std::string g_folder;

// create_directories succeeds when the folder already exists, and trunc replaces an earlier seed
// of the same name, so running the tool again rewrites the corpus in place.
void Save(const std::string& family, const std::string& name, const SeedWriter& seed) {
    std::filesystem::path folder = std::filesystem::path(g_folder) / family;
    std::filesystem::create_directories(folder);
    Bytes data = seed.Data();
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Each word becomes four little-endian bytes: Words({8000}) gives 40 1F 00 00.
Bytes Words(std::initializer_list<uint32_t> words) {
    Bytes bytes;
    for (uint32_t word : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return bytes;
}

// ---- the shared readers (fuzz_session.cpp)
void Length(SeedWriter& w, uint32_t value, uint32_t limit) {
    // Always encodes choice 3 of 0..3 followed by the value in 0..limit; the limit matches what
    // the reader passes, 0xFFFFFFFF for capacities and 0x20000 for lengths in FuzzGpnvRequest.
    w.Int<int>(3, 0, 3).Int<uint32_t>(value, 0, limit);
}
void KnownName(SeedWriter& w, size_t index, size_t known) {
    // `known` is the size of the list the reader picks from: 17 for KnownGpnvNames, 3 for
    // SetValue's value list, 16 for the pages target.
    w.Int<int>(0, 0, 3).Int<size_t>(index, 0, known - 1).Bool(true);
}
void TextName(SeedWriter& w, const std::string& text) { w.Int<int>(2, 0, 3).String(text, 128); }

// ---- GPNV requests (gpnv_requests.cpp); names by index in the target's list
constexpr size_t kGpnvNames = 17;
constexpr size_t kPageNames = 16;
constexpr uint32_t kCapacityLimit = 0xFFFFFFFF;
constexpr uint32_t kLengthLimit = 0x20000;

// Mirrors case 0 of FuzzGpnvRequest: kind 0, the name, the terminated choice, then capacity and
// length; the default buffer is 11 bytes longer than the capacity, 0x1000B for 0x10000.
void GetValue(SeedWriter& w, size_t name, size_t known, uint32_t capacity = 0x10000,
              uint32_t length = 0x10000 + 11) {
    w.Int<int>(0, 0, 4);
    KnownName(w, name, known);
    // Any nonzero choice keeps the NUL, so 1 sends a terminated name.
    w.Int<int>(1, 0, 7);
    Length(w, capacity, kCapacityLimit);
    Length(w, length, kLengthLimit);
}
// Mirrors case 1: the two false bools keep the declared name and value lengths equal to the real
// ones, `dialog` is written over the whole 32-bit range, and slack is fixed at 9 zero bytes.
void SetValue(SeedWriter& w, size_t name, size_t known, size_t value, uint32_t dialog) {
    w.Int<int>(1, 0, 4);
    KnownName(w, name, known);
    KnownName(w, value, 3);
    w.Bool(false).Bool(false).Int<uint32_t>(dialog).Int<uint32_t>(9, 0, 16);
}
void NameFromIndex(SeedWriter& w, uint32_t index, uint32_t capacity = 0x1000) {
    // The true bool selects the 0..40 index range; the buffer is capacity plus 11, so 0x1000 gives
    // 0x100B bytes.
    w.Int<int>(2, 0, 4).Bool(true).Int<uint32_t>(index, 0, 40);
    Length(w, capacity, kCapacityLimit);
    Length(w, capacity + 11, kLengthLimit);
}
void UpdateName(SeedWriter& w, uint32_t capacity, uint32_t length) {
    w.Int<int>(3, 0, 4);
    Length(w, capacity, kCapacityLimit);
    Length(w, length, kLengthLimit);
}

// Every gpnv operation begins with a choice in 0..7: op writes 1, which sends a request, and
// toggle writes 0, which flips the pending registration.
void GpnvSeeds() {
    // gpnv_fuzzer: each operation starts with a choice in 0..7, 0 toggling
    // the pending-event registration.
    auto op = [](SeedWriter& w) { w.Int<int>(1, 0, 7); };
    auto toggle = [](SeedWriter& w) { w.Int<int>(0, 0, 7); };
    {
        SeedWriter w;
        // Gets the model name, tuner id, source types, the System Setup method and testpage.html.
        for (size_t name : {0, 2, 4, 5, 11}) op(w), GetValue(w, name, kGpnvNames);
        Save("gpnv", "get_values", w);
    }
    {
        SeedWriter w;
        // Small replies: capacity 0 in a 12-byte buffer, capacity 8 in 11 bytes, capacity 2 in 12
        // bytes.
        op(w), GetValue(w, 0, kGpnvNames, 0, 12);
        op(w), GetValue(w, 0, kGpnvNames, 8, 11);
        op(w), GetValue(w, 0, kGpnvNames, 2, 12);
        // A lowercase free-text name sent without its NUL (choice 0 of 0..7), with capacity 0x100
        // in a 0x10B-byte buffer.
        op(w), w.Int<int>(0, 0, 4), TextName(w, "pbda:/nv/variable/model name"), w.Int<int>(0, 0, 7),
            Length(w, 0x100, kCapacityLimit), Length(w, 0x10B, kLengthLimit);
        Save("gpnv", "reply_sizes", w);
    }
    {
        SeedWriter w;
        // Sets the postal code to "10115", reads it back, then sets the model name to "0".
        op(w), SetValue(w, 1, kGpnvNames, 1, 0);
        op(w), GetValue(w, 1, kGpnvNames);
        op(w), SetValue(w, 0, kGpnvNames, 2, 0);
        Save("gpnv", "set_value", w);
    }
    {
        SeedWriter w;
        // Indices 0 through 23 in turn, each with capacity 0x1000.
        for (uint32_t index = 0; index < 24; ++index) op(w), NameFromIndex(w, index);
        Save("gpnv", "names_by_index", w);
    }
    {
        SeedWriter w;
        // The toggle comes first so the pending registration is active when SetValue and the three
        // UpdateName calls run; the first UpdateName offers capacity 2 in a 12-byte buffer.
        toggle(w);
        op(w), SetValue(w, 1, kGpnvNames, 1, 0);
        op(w), UpdateName(w, 2, 12);
        op(w), UpdateName(w, 0x1000, 0x100B);
        op(w), UpdateName(w, 0x1000, 0x100B);
        Save("gpnv", "update_name", w);
    }
    {
        SeedWriter w;
        toggle(w);
        // The two dialog methods (entries 5 and 6) with the empty value and dialog requests 7 and
        // 9, then pages 7 to 9, the four commands 12 to 15 and the asset 16.
        op(w), SetValue(w, 5, kGpnvNames, 0, 7);
        op(w), SetValue(w, 6, kGpnvNames, 0, 9);
        for (size_t name : {7, 8, 9, 12, 13, 14, 15, 16}) op(w), GetValue(w, name, kGpnvNames);
        Save("gpnv", "dialogs_and_pages", w);
    }
}

// ---- vendor_fuzzer
constexpr uint32_t kVendorIdCount = 17;
constexpr uint32_t kTunerAddress = 0xC0;

// Writes choice 2 of 0..9 (a request), the id in a range reaching two past kVendorIdCount, get (0)
// or set (2) of 0..5, both declared-size choices as 1, an explicit word0, then the payload length
// and bytes.
void Vendor(SeedWriter& w, uint32_t id, bool set, uint32_t word0, const Bytes& payload) {
    w.Int<int>(2, 0, 9);  // a request
    w.Int<uint32_t>(id, 0, kVendorIdCount + 2);
    w.Int<int>(set ? 2 : 0, 0, 5);
    w.Int<int>(1, 0, 3).Int<int>(1, 0, 3);  // the declared sizes
    w.Int<int>(3, 0, 3).Int<uint32_t>(word0);
    // The payload length is bounded by the id's declared size less 4: at most 512 bytes for most
    // ids, 1028 for ids 11 and 14 and 16392 for 15 and 16.
    const size_t declared = id == 11 || id == 14 ? 1032 : id == 15 || id == 16 ? 16396 : 516;
    w.Int<size_t>(payload.size(), 0, declared - 4).Bytes(payload);
}

void VendorSeeds() {
    {
        SeedWriter w;
        for (uint32_t id : {0, 1, 4, 10, 11, 14, 15}) Vendor(w, id, false, 0, {});
        Save("vendor", "gets", w);
    }
    {
        SeedWriter w;
        w.Int<int>(0, 0, 9).Int<uint8_t>(0x01).Int<uint32_t>(0x00FF0040).Int<uint64_t>(200, 1, 500);
        Vendor(w, 1, false, 0, {});
        Vendor(w, 1, true, 0, {});
        Save("vendor", "code_reports", w);
    }
    {
        SeedWriter w;
        Bytes pids = Words({0});
        pids.insert(pids.end(), {2, 0, 0x00, 0x01, 0xBC, 0x1A});
        Vendor(w, 2, true, 40, pids);
        Vendor(w, 9, true, 474000, {});
        Vendor(w, 13, true, 474000, Words({8000}));
        for (uint32_t id : {5, 6, 7, 8}) Vendor(w, id, true, 1, Words({1}));
        Save("vendor", "pid_filter_tune_settings", w);
    }
    {
        SeedWriter w;
        Vendor(w, 4, true, 272, Words({1, kTunerAddress, 0x03, 2, 0x2211}));
        Vendor(w, 4, true, 272, Words({0, kTunerAddress, 0x05, 3}));
        Vendor(w, 4, false, 0, {});
        Vendor(w, 12, true, 5, {0x84, 0x03, kTunerAddress, 0x00, 0x02});
        Vendor(w, 12, true, 2, {0x09, 0x00});
        Save("vendor", "i2c_and_raw", w);
    }
    {
        SeedWriter w;
        // The first word is the character count: "hello, receiver" has 15 characters, so the
        // payload is 4 + 15 = 19 bytes.
        Bytes message = Words({15});
        for (char c : std::string("hello, receiver")) message.push_back(static_cast<uint8_t>(c));
        Vendor(w, 11, true, 1, message);
        Vendor(w, 11, false, 1, Words({1024}));
        Vendor(w, 14, true, 1, message);
        Vendor(w, 15, true, 0, {});
        Save("vendor", "messages", w);
    }
}

// ---- events_fuzzer
void EventsSeeds() {
    auto data = [](SeedWriter& w, uint32_t length) {
        w.Int<int>(2, 0, 9).Int<size_t>(0, 0, 40);
        Length(w, length, 0x4000);
    };
    auto complete = [](SeedWriter& w) {
        w.Int<int>(3, 0, 9).Int<int>(2, 0, 3).Int<uint32_t>(0);
        Length(w, 4, 64);
    };
    auto dialog = [](SeedWriter& w, size_t method, uint32_t request) {
        // `method` is written in 0..1 and `request` over the full 32-bit range.
        w.Int<int>(1, 0, 9).Int<size_t>(method, 0, 1).Int<uint32_t>(request);
    };
    auto mux = [](SeedWriter& w, std::initializer_list<std::pair<uint32_t, uint32_t>> items) {
        // The count, in 0..8, is the number of items written after it, each a word and a type in
        // 0..4; the call ends with a 4-byte length.
        w.Int<int>(6, 0, 9).Int<uint32_t>(static_cast<uint32_t>(items.size()), 0, 8).Int<int>(1, 0, 3);
        for (auto [pid_program, type] : items) w.Int<uint32_t>(pid_program).Int<uint32_t>(type, 0, 4);
        Length(w, 4, 64);
    };
    {
        SeedWriter w;
        w.Int<int>(1, 0, 3);  // subscribed
        dialog(w, 0, 7);
        data(w, 256);
        data(w, 256);
        complete(w);
        w.Int<int>(0, 0, 3);
        Save("events", "dialog_fetch_complete", w);
    }
    {
        SeedWriter w;
        w.Int<int>(1, 0, 3);
        dialog(w, 1, 9);
        dialog(w, 0, 1);
        // Fetch lengths of 31, 32 and 1024 bytes.
        data(w, 31);
        data(w, 32);
        data(w, 1024);
        mux(w, {{0x00010100, 1}, {0x00020200, 2}});
        data(w, 1024);
        w.Int<int>(4, 0, 9);
        Length(w, 0, 0x4000);
        w.Int<int>(4, 0, 9);
        Length(w, 256, 0x4000);
        w.Int<int>(1, 0, 3);
        Save("events", "dialogs_mux_debug", w);
    }
    {
        SeedWriter w;
        w.Int<int>(0, 0, 3);  // not subscribed
        dialog(w, 0, 3);
        w.Int<int>(0, 0, 9);  // subscribe
        w.Int<int>(5, 0, 9).Int<uint8_t>(3).Int<size_t>(40, 0, 48);
        Length(w, 4, 64);
        mux(w, {{0x00000100, 0}});
        w.Int<int>(8, 0, 9).Int<uint64_t>(1000, 1, 2000);
        w.Int<int>(0, 0, 9);  // disable
        w.Int<int>(2, 0, 3);
        Save("events", "levels_and_orders", w);
    }
}

// ---- nodes_fuzzer
void NodesSeeds() {
    auto property = [](SeedWriter& w, bool table, uint32_t id, int flags, const Bytes& data) {
        // Follows NodeProperty's reads: true picks a property, then the table choice, 1 of 0..7
        // keeping the usual node, the id in 0..2 only for PID filter requests, 1 of 0..15 keeping
        // that id, and `flags` in 0..4 where 0 gives SET and 2 gives GET.
        w.Bool(true).Bool(table).Int<int>(1, 0, 7);
        if (!table) w.Int<uint32_t>(id, 0, 2);
        w.Int<int>(1, 0, 15).Int<int>(flags, 0, 4);
        Length(w, static_cast<uint32_t>(data.size()), 0x2000);
        auto word = [&](size_t at) {
            uint32_t v = 0;
            for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(data[at + i]) << (8 * i);
            return v;
        };
        // Each field is written only when the data reaches it, matching the length checks in
        // NodeProperty: 20 bytes carry the three words and 8 trailing bytes.
        if (data.size() >= 4) w.Int<uint32_t>(word(0), 0, 0x50);
        if (data.size() >= 8) w.Bool(true).Int<uint32_t>(word(4), 0, 16);
        if (data.size() >= 12) Length(w, word(8), 0xFFFFFFFF);
        if (data.size() > 12) w.Bytes(Bytes(data.begin() + 12, data.end()));
        // 1 of 0..15 adds the topology flag.
        w.Int<int>(1, 0, 15);
    };
    auto method = [](SeedWriter& w, bool mux, uint32_t id,
                     std::initializer_list<std::pair<uint32_t, uint32_t>> items, uint32_t output) {
        // Follows NodeMethod: false picks a method, 1 of 0..2 picks the MUX set and 0 the TS
        // selector, 1 of 0..7 keeps the usual node, and the two 1s of 0..15 keep the id and the
        // flags.
        w.Bool(false).Int<int>(mux ? 1 : 0, 0, 2).Int<int>(1, 0, 7).Int<uint32_t>(id, 0, 1);
        w.Int<int>(1, 0, 15).Int<int>(1, 0, 15);
        if (mux) {
            // The count in 0..12 with choice 1 of 0..3 leaves the size field at count times 8, 16
            // for two items.
            w.Int<uint32_t>(static_cast<uint32_t>(items.size()), 0, 12).Int<int>(1, 0, 3);
            for (auto [pid_program, type] : items)
                w.Int<uint32_t>(pid_program).Bool(true).Int<uint32_t>(type, 0, 4);
        } else {
            w.Int<uint32_t>(0xBEEF);
        }
        // 1 of 0..3 keeps the 40-byte request.
        w.Int<int>(1, 0, 3);
        Length(w, output, 0x1000);
        w.Int<size_t>(0, 0, output);
    };
    {
        SeedWriter w;
        w.Int<int>(1, 0, 7);  // no antenna pin
        property(w, false, 0, 0, Words({2, 3, 0x100, 0x1FFF, 0x12}));
        property(w, false, 0, 2, Words({0, 0, 0}));
        property(w, false, 1, 0, Words({2, 2, 0x100, 0x12}));
        property(w, false, 2, 2, Words({0, 0, 0, 0}));
        Save("nodes", "pid_filter", w);
    }
    {
        SeedWriter w;
        w.Int<int>(1, 0, 7);
        // The third word declares 100 section bytes while only 8 follow; the short section
        // declares 4 and carries 4.
        Bytes section = Words({0x42, 7, 100});
        section.insert(section.end(), {0x02, 0xB0, 0x1D, 0x00, 0x01, 0xC1, 0x00, 0x99});
        property(w, true, 0, 0, section);
        Bytes short_section = Words({0x42, 7, 4});
        short_section.insert(short_section.end(), {0x00, 0xB0, 0x11, 0x7F});
        property(w, true, 0, 0, short_section);
        Save("nodes", "table_section", w);
    }
    {
        SeedWriter w;
        w.Int<int>(0, 0, 7);  // with an antenna pin
        // With the antenna pin open, each operation first reads a pin choice in 0..3; writing 1
        // keeps it on the transport pin.
        w.Int<int>(1, 0, 3);
        method(w, true, 1, {{0x00010100, 1}, {0x00020200, 2}}, 4);
        w.Int<int>(1, 0, 3);
        method(w, true, 0, {}, 28);
        w.Int<int>(1, 0, 3);
        method(w, true, 0, {}, 12);
        w.Int<int>(1, 0, 3);
        method(w, false, 0, {}, 8);
        w.Int<int>(1, 0, 3);
        method(w, false, 1, {}, 22);
        Save("nodes", "mux_and_ts_selector", w);
    }
}

// ---- pages_fuzzer
void PagesSeeds() {
    // Page files are UTF-16LE: each character of `text` becomes two bytes,
    // after `raw` bytes taken as they are.
    auto file = [](SeedWriter& w, size_t index, const std::string& text,
                   const std::string& raw = "") {
        std::string utf16 = raw;
        for (char c : text) utf16 += c, utf16 += '\0';
        w.Int<size_t>(index, 0, 7);
        Length(w, static_cast<uint32_t>(utf16.size()), 0x10000);
        w.Bytes(utf16);
    };
    auto page_op = [](SeedWriter& w) { w.Int<int>(1, 0, 5); };
    {
        SeedWriter w;
        w.Int<int>(1, 1, 2);
        file(w, 1, "<Mcml>ready again</Mcml>");
        page_op(w), GetValue(w, 2, kPageNames);
        page_op(w), GetValue(w, 1, kPageNames);
        w.Int<int>(0, 0, 5).Int<size_t>(1, 0, 1).Int<uint32_t>(9);
        Length(w, 1024, 0x1000);
        Save("pages", "diagnostics", w);
    }
    {
        SeedWriter w;
        w.Int<int>(2, 1, 2);
        file(w, 6, "a 0.101 b 0.101 c 0.106 d 0.102 e 0.100 f 0.10");
        file(w, 7, "ABCD", "\xFF\xFE");  // the byte-order mark, then the text
        for (size_t name : {7, 12, 15, 4, 10}) page_op(w), GetValue(w, name, kPageNames);
        Save("pages", "commands_and_assets", w);
    }
    {
        SeedWriter w;
        w.Int<int>(1, 1, 2);
        file(w, 2, "<Mcml><Navigate Source=\"PBDA://98CE9729-3A3C-41bd-AAE9-22AC9C237298/"
                   "GPNVSCMD.do?cmd=SCAN;filename=Scan.mcml\" /></Mcml>");
        w.Int<int>(0, 0, 5).Int<size_t>(0, 0, 1).Int<uint32_t>(7);
        Length(w, 256, 0x1000);
        page_op(w), GetValue(w, 0, kPageNames);
        page_op(w), GetValue(w, 4, kPageNames, 8, 12);
        Save("pages", "setup_dialog", w);
    }
}

}  // namespace

// Returns 2 without writing anything when the folder argument is missing or extra; otherwise
// writes the five families in turn.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    g_folder = argv[1];
    GpnvSeeds();
    VendorSeeds();
    EventsSeeds();
    NodesSeeds();
    PagesSeeds();
    return 0;
}
