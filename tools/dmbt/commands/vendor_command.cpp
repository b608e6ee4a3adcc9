/*
 * Drives the vendor's private property set from the command line. Each action's words are parsed
 * and checked by a Prepare function into a VendorWork closure before any machine runs, so usage
 * errors are thrown before a session starts. RunVendor then opens the tuner filter on a receiver
 * and runs the closure with a Requests wrapper. Requests turns each refused get or set into the
 * run's failure, and the action functions fill FilterWork's text and JSON from fixed offsets in
 * the VendorBuffer. Key presses from --press go into the session options so that codes can read
 * them back as queued reports.
 */
#include "tools/dmbt/commands/vendor_command.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/kernel/scheduler.h"
#include "tools/dmbt/commands/filter_run.h"
#include "tools/dmbt/graph/tuner_graph.h"
#include "tools/dmbt/media/vendor_client.h"
#include "tools/dmbt/report/exit_status.h"
#include "tools/dmbt/report/report_text.h"
#include "tools/dmbt/report/status_meaning.h"
#include "tools/dmbt/session/frequency.h"
#include "tools/dmbt/session/number_words.h"

namespace dmbt {

namespace {

// Payload layouts of the properties, offsets in the VendorBuffer.
constexpr uint32_t kPidFilterCheck = 40;
// pid accepts its MODE word plus at most 17 PIDs.
constexpr size_t kPidRoom = 17;
// Check words written at offset 0 of the I2C, PID and tune layouts; their values are passed as
// they stand.
constexpr uint32_t kI2cCheck = 272;
// The I2C direction word at offset 4.
constexpr uint32_t kI2cWrite = 1;
constexpr uint32_t kI2cRead = 0;
// I2C data starts after five words (check, direction, address, register, count): 5 × 4 = 20, with
// room for 256 bytes.
constexpr size_t kI2cDataOffset = 20;
constexpr size_t kI2cDataRoom = 256;
constexpr uint32_t kTuneCheck = 24;
// raw takes at most 512 bytes; they follow a length word at offset 0, so they start at offset 4.
constexpr size_t kRawRoom = 512;
// A message's bytes follow the selector word at 0 and the length word at 4; up to 1024 of them.
constexpr size_t kMessageDataOffset = 8;
constexpr size_t kMessageRoom = 1024;
// The queue holds 256 records: more gets than that only read zeros.
constexpr size_t kCodeQueueRecords = 256;
// Status reports come every 100 ms: a second refreshes the signal figures.
constexpr host::VirtualTime kReportsSettle = host::Seconds(1);

// The command line as CLI11 parses it. The register and the selector stay as text until an action
// reads them, with defaults 0 and 1.
struct VendorArgs {
    std::string action;
    std::vector<std::string> words;
    std::string register_text = "0";
    std::string selector_text = "1";
    std::vector<std::string> presses;
};

// Runs one property request; a refusal is the run's failure.
class Requests {
  public:
    // work must outlive the Requests, since any refusal is written into it.
    Requests(const host::ks::FilterHandle& filter, FilterWork& work)
        : client_(filter), work_(work) {}
    bool Get(ULONG property, VendorBuffer& data) {
        return Check(property, "get", client_.Get(property, data));
    }
    bool Set(ULONG property, VendorBuffer& data) {
        return Check(property, "set", client_.Set(property, data));
    }

  private:
    // On success returns true and leaves work untouched. On failure it records a message naming
    // the property and the explained status, stores the raw status in the JSON, and returns false
    // so the caller stops.
    bool Check(ULONG property, const char* how, host::ks::IoResult result) {
        if (NT_SUCCESS(result.status)) return true;
        work_.failure = std::string("the driver refused the ") + how + " of vendor property " +
                        std::to_string(property) + " with " + ExplainedStatus(result.status);
        work_.json["status"] = static_cast<uint32_t>(result.status);
        return false;
    }
    VendorClient client_;
    FilterWork& work_;
};

// Copies count bytes starting at offset; callers take both from the layouts above. For example, an
// I2C read of 4 bytes copies bytes 20 to 23.
std::vector<uint8_t> Slice(const VendorBuffer& data, size_t offset, size_t count) {
    return std::vector<uint8_t>(data.bytes().begin() + offset,
                                data.bytes().begin() + offset + count);
}

// Word count bounds are inclusive. A count outside them throws the usage text while preparing,
// before the machine starts.
void Require(const VendorArgs& args, size_t min, size_t max, const char* usage) {
    if (args.words.size() < min || args.words.size() > max)
        throw UsageError(std::string("usage: dmbt vendor ") + usage);
}

// Reads the length word at 0, the unit kind at 4 and the firmware flag byte at 8, where any
// nonzero flag counts as running. Replaces json and text rather than adding to them.
void Info(Requests& requests, FilterWork& work) {
    VendorBuffer data(kVendorDeviceInformation);
    if (!requests.Get(kVendorDeviceInformation, data)) return;
    const bool running = data.Byte(8) != 0;
    work.json = {{"length", data.Word(0)}, {"kind", data.Word(4)}, {"firmware_running", running}};
    work.text = "Device information:\n" +
                FieldLine("length", std::to_string(data.Word(0)) + " bytes") +
                FieldLine("unit kind", std::to_string(data.Word(4))) +
                FieldLine("firmware", running ? "running" : "not running");
}

// Sets only json's signal key and appends to text, so Tune's frequency line stays first. Lock is a
// nonzero byte 4; strength and quality are bytes 5 and 6.
void Signal(Requests& requests, FilterWork& work) {
    VendorBuffer data(kVendorSignalStatus);
    if (!requests.Get(kVendorSignalStatus, data)) return;
    const bool locked = data.Byte(4) != 0;
    nlohmann::json signal = {
        {"locked", locked}, {"strength", data.Byte(5)}, {"quality", data.Byte(6)}};
    work.json["signal"] = signal;
    work.text += "Signal status:\n" + FieldLine("lock", locked ? "locked" : "not locked") +
                 FieldLine("strength", std::to_string(data.Byte(5))) +
                 FieldLine("quality", std::to_string(data.Byte(6)));
}

// Drains the remote-control queue with one get per record. It makes at most 256 gets and stops at
// the first record whose key word at offset 4 is zero. For example, two queued keys take three
// gets. A refused get returns before the codes are stored.
void Codes(Requests& requests, FilterWork& work) {
    nlohmann::json codes = nlohmann::json::array();
    std::string lines;
    for (size_t i = 0; i < kCodeQueueRecords; ++i) {
        VendorBuffer data(kVendorCodeReport);
        if (!requests.Get(kVendorCodeReport, data)) return;
        // An empty queue answers four zero bytes.
        const std::vector<uint8_t> bytes = Slice(data, 4, 4);
        if (data.Word(4) == 0) break;
        codes.push_back({{"key", data.Word(4)}, {"bytes", HexBytes(bytes)}});
        // The key is shown as eight uppercase hex digits, e.g. 0x0000000C.
        char key[16];
        std::snprintf(key, sizeof key, "0x%08X", static_cast<unsigned>(data.Word(4)));
        lines += "  " + std::string(key) + "  (" + HexBytes(bytes) + ")\n";
    }
    work.json["codes"] = codes;
    work.text = "Remote-control codes queued: " + std::to_string(codes.size()) + "\n" + lines;
}

// The tune layout is the check word, the frequency in kHz, the channel bandwidth in MHz, and a
// zero word at 12.
void Tune(Requests& requests, FilterWork& work, Session& session, uint32_t khz) {
    VendorBuffer data(kVendorTune);
    data.PutWord(0, kTuneCheck);
    data.PutWord(4, khz);
    data.PutWord(8, kChannelBandwidthMhz);
    data.PutWord(12, 0);
    if (!requests.Set(kVendorTune, data)) return;
    // Lets a second of virtual time pass so that the 100 ms status reports refresh the signal
    // figures before they are read.
    session.Run(kReportsSettle);
    work.json["frequency_khz"] = khz;
    work.text = "Tune:\n" + FieldLine("frequency", FormatFrequency(khz));
    Signal(requests, work);
    // No lock becomes the failure only when Signal's own get succeeded, so a refused status get
    // keeps its own message.
    if (work.failure.empty() && !work.json["signal"]["locked"].get<bool>())
        work.failure = "no lock at " + std::to_string(khz) + " kHz";
}

// What a request does once the machine runs; everything the user wrote is
// read before it starts.
using VendorWork = std::function<void(Requests&, FilterWork&, Session&)>;

// The count byte sits at 8 and each PID takes two bytes from offset 10, low byte first. For
// example, PID 0x0100 puts 0x00 at 10 and 0x01 at 11. Each PID is parsed with 0x1FFF as its bound.
VendorWork PreparePids(const VendorArgs& args) {
    Require(args, 1, 1 + kPidRoom, "pid MODE PIDS..");
    const uint32_t mode = ParseNumber(args.words[0], "MODE");
    std::vector<uint16_t> pids;
    for (size_t i = 1; i < args.words.size(); ++i)
        pids.push_back(static_cast<uint16_t>(ParseNumber(args.words[i], "PID", 0x1FFF)));
    return [mode, pids](Requests& requests, FilterWork& work, Session&) {
        VendorBuffer data(kVendorPidFilter);
        data.PutWord(0, kPidFilterCheck);
        data.PutWord(4, mode);
        data.PutByte(8, static_cast<uint8_t>(pids.size()));
        for (size_t i = 0; i < pids.size(); ++i) {
            data.PutByte(10 + 2 * i, static_cast<uint8_t>(pids[i] & 0xFF));
            data.PutByte(11 + 2 * i, static_cast<uint8_t>(pids[i] >> 8));
        }
        if (!requests.Set(kVendorPidFilter, data)) return;
        std::string list;
        for (uint16_t pid : pids) {
            char text[16];
            // Builds a space-separated list such as "0x0100 0x1FFF", with no leading space.
            std::snprintf(text, sizeof text, "%s0x%04X", list.empty() ? "" : " ", pid);
            list += text;
        }
        work.json = {{"mode", mode}, {"pids", pids}};
        work.text = "PID filter:\n" + FieldLine("mode", std::to_string(mode)) +
                    FieldLine("PIDs", pids.empty() ? "none (the driver passes only 0x1FFF)" : list);
    };
}

// read takes exactly ADDR and N; write takes ADDR and 1 to 256 bytes. The address and the register
// are parsed with a one-byte bound.
VendorWork PrepareI2c(const VendorArgs& args) {
    const char* usage = "i2c read ADDR N | i2c write ADDR BYTES.. [--register R]";
    Require(args, 3, 2 + kI2cDataRoom, usage);
    const std::string way = args.words[0];
    if ((way != "read" && way != "write") || (way == "read" && args.words.size() != 3))
        throw UsageError(std::string("usage: dmbt vendor ") + usage);
    const uint32_t address = ParseNumber(args.words[1], "ADDR", 0xFF);
    const uint32_t reg = ParseNumber(args.register_text, "--register", 0xFF);
    const bool write = way == "write";
    // A read's count may be anything the data area holds: the driver judges it.
    const std::vector<uint8_t> bytes =
        write ? ParseHexBytes({args.words.begin() + 2, args.words.end()}, "BYTES")
              : std::vector<uint8_t>();
    // A write's count is its number of bytes; a read's count is N, up to 256.
    const uint32_t count =
        write ? static_cast<uint32_t>(bytes.size()) : ParseNumber(args.words[2], "N", kI2cDataRoom);
    // The address and the register are shown as the user typed them, so hex input stays hex in the
    // text.
    const std::string shown_address = args.words[1];
    const std::string shown_register = args.register_text;
    // Captures by value, so the closure holds its own copies after args goes.
    return [=](Requests& requests, FilterWork& work, Session&) {
        VendorBuffer data(kVendorI2c);
        data.PutWord(0, kI2cCheck);
        data.PutWord(4, write ? kI2cWrite : kI2cRead);
        data.PutWord(8, address);
        data.PutWord(12, reg);
        data.PutWord(16, count);
        // For a read, bytes is empty and nothing is copied.
        std::copy(bytes.begin(), bytes.end(), data.bytes().begin() + kI2cDataOffset);
        if (!requests.Set(kVendorI2c, data)) return;
        std::vector<uint8_t> shown = bytes;
        // A read is a set naming the address, register and count, then a get whose data area at
        // offset 20 holds the bytes; count of them are shown.
        if (!write) {
            VendorBuffer result(kVendorI2c);
            if (!requests.Get(kVendorI2c, result)) return;
            shown = Slice(result, kI2cDataOffset, count);
        }
        work.json = {
            {"address", address}, {"register", reg}, {write ? "written" : "read", HexBytes(shown)}};
        work.text = std::string(write ? "I2C write:\n" : "I2C read:\n") +
                    FieldLine("address", shown_address) + FieldLine("register", shown_register) +
                    FieldLine("bytes", HexBytes(shown));
    };
}

// Needs at least one byte, so bytes[0] below always exists.
VendorWork PrepareRaw(const VendorArgs& args) {
    Require(args, 1, kRawRoom, "raw BYTES.. (at most 512)");
    const std::vector<uint8_t> bytes = ParseHexBytes(args.words, "BYTES");
    return [bytes](Requests& requests, FilterWork& work, Session&) {
        VendorBuffer data(kVendorRawCommand);
        data.PutWord(0, static_cast<uint32_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), data.bytes().begin() + 4);
        if (!requests.Set(kVendorRawCommand, data)) return;
        work.json["sent"] = HexBytes(bytes);
        work.text = "Raw command:\n" + FieldLine("bytes", HexBytes(bytes)) +
                    FieldLine("sent", bytes[0] == 0xFF ? "no (the code ff is never sent)" : "yes");
    };
}

VendorWork PrepareMessage(const VendorArgs& args) {
    const char* usage = "message send BYTES.. [--selector S] | message receive N";
    // send needs at least one byte after the word send; receive takes exactly N.
    Require(args, 2, 1 + kMessageRoom, usage);
    if (args.words[0] == "send") {
        const std::vector<uint8_t> bytes =
            ParseHexBytes({args.words.begin() + 1, args.words.end()}, "BYTES");
        const uint32_t selector = ParseNumber(args.selector_text, "--selector");
        return [bytes, selector](Requests& requests, FilterWork& work, Session&) {
            VendorBuffer data(kVendorMessage);
            data.PutWord(0, selector);
            data.PutWord(4, static_cast<uint32_t>(bytes.size()));
            std::copy(bytes.begin(), bytes.end(), data.bytes().begin() + kMessageDataOffset);
            if (!requests.Set(kVendorMessage, data)) return;
            work.json = {{"selector", selector}, {"sent", HexBytes(bytes)}};
            work.text = "Message sent:\n" + FieldLine("selector", std::to_string(selector)) +
                        FieldLine("bytes", HexBytes(bytes));
        };
    }
    if (args.words[0] != "receive" || args.words.size() != 2)
        throw UsageError(std::string("usage: dmbt vendor ") + usage);
    const uint32_t offered = ParseNumber(args.words[1], "N", kMessageRoom);
    return [offered](Requests& requests, FilterWork& work, Session&) {
        VendorBuffer data(kVendorMessage);
        // The get offers N bytes in the length word. The answer's length word is clamped to 1024
        // before slicing, while the JSON and text show it unclamped.
        data.PutWord(4, offered);
        if (!requests.Get(kVendorMessage, data)) return;
        const uint32_t length = std::min<uint32_t>(data.Word(4), kMessageRoom);
        const std::vector<uint8_t> bytes = Slice(data, kMessageDataOffset, length);
        work.json = {
            {"selector", data.Word(0)}, {"length", data.Word(4)}, {"received", HexBytes(bytes)}};
        work.text = "Message received:\n" + FieldLine("selector", std::to_string(data.Word(0))) +
                    FieldLine("length", std::to_string(data.Word(4))) +
                    FieldLine("bytes", bytes.empty() ? "none" : HexBytes(bytes));
    };
}

// Returns the action's closure once its words pass the checks; info, codes and signal take none.
// Any action not matched above is message, since the CLI accepts only the eight actions.
VendorWork Prepare(const VendorArgs& args, host::VirtualTime last_press) {
    const std::string& action = args.action;
    if (action == "info" || action == "codes" || action == "signal")
        Require(args, 0, 0, action.c_str());
    if (action == "info")
        return [](Requests& requests, FilterWork& work, Session&) { Info(requests, work); };
    if (action == "signal")
        return [](Requests& requests, FilterWork& work, Session&) { Signal(requests, work); };
    if (action == "codes")
        return [last_press](Requests& requests, FilterWork& work, Session& session) {
            // Long enough for every scripted key to have gone out as a report.
            session.Run(last_press + kReportsSettle);
            Codes(requests, work);
        };
    if (action == "tune") {
        Require(args, 1, 1, "tune FREQ");
        const uint32_t khz = ParseFrequencyKhz(args.words[0]);
        return [khz](Requests& requests, FilterWork& work, Session& session) {
            Tune(requests, work, session, khz);
        };
    }
    if (action == "pid") return PreparePids(args);
    if (action == "i2c") return PrepareI2c(args);
    if (action == "raw") return PrepareRaw(args);
    return PrepareMessage(args);
}

// Presses are accepted only with codes. Options are copied so the presses reach this run's session
// only. last_press is the latest press time, or 0 with none, and codes runs the clock to one
// second past it.
int RunVendor(Invocation& run, const VendorArgs& args) {
    if (!args.presses.empty() && args.action != "codes")
        throw UsageError("--press goes with vendor codes");
    CommonOptions options = run.options;
    host::VirtualTime last_press = 0;
    for (const std::string& text : args.presses) {
        options.session.key_presses.push_back(ParseKeyPress(text));
        last_press =
            std::max<host::VirtualTime>(last_press, options.session.key_presses.back().time_ns);
    }
    const VendorWork request = Prepare(args, last_press);
    Invocation with_presses{options, run.output};
    // On the receiver's session, opens the tuner filter, runs the prepared request and hands back
    // its text, JSON and failure.
    return RunOnReceiver(with_presses, [&](Session& session) {
        host::ks::FilterHandle filter = OpenTunerFilter(session);
        FilterWork work;
        Requests requests(filter, work);
        request(requests, work, session);
        return work;
    });
}

}  // namespace

void AddVendorCommand(CommandSet& commands) {
    // Shared with the callback so the values the CLI parses into it still exist when the command
    // runs.
    auto args = std::make_shared<VendorArgs>();
    CLI::App& command = commands.Add(
        "vendor",
        "the vendor application's requests: device information, codes, tune, PID filter, "
        "signal, I2C, raw commands and messages",
        [args](Invocation& run) { return RunVendor(run, *args); });
    command
        .add_option("ACTION", args->action,
                    "info, codes, tune FREQ, pid MODE PIDS.., signal, i2c read ADDR N, "
                    "i2c write ADDR BYTES.., raw BYTES.., message send BYTES.., message receive N")
        ->required()
        ->check(CLI::IsMember({"info", "codes", "tune", "pid", "signal", "i2c", "raw", "message"}));
    command.add_option("WORDS", args->words, "the action's arguments; bytes in hexadecimal");
    command.add_option("--register", args->register_text, "the I2C register (default 0)");
    command.add_option("--selector", args->selector_text, "the message selector (default 1)");
    command.add_option("--press", args->presses,
                       "a remote-control key pressed on the unit, KEY@TIME (e.g. 0x0C@250ms)");
}

}  // namespace dmbt
