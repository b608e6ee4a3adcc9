/*
 * Keeps one simulated machine per process and checks each fuzz iteration against it. The
 * constructor makes a scratch folder named after the process id and registers its removal at exit.
 * Begin tears the machine down and rebuilds it once it has served enough iterations, then records
 * the verifier lines that are already outstanding. End runs the clock briefly, then aborts on any
 * verifier violation or on any outstanding line the iteration added. Send surrounds each caller
 * buffer with guard bytes to catch replies that overrun it. The request builders and the input
 * helpers below shape what the targets send.
 */
#include "fuzz/fuzz_session.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "host/host.h"
#include "host/install/page_service.h"
#include "host/kernel/debug_log.h"
#include "host/io/file_system.h"
#include "host/kernel/scheduler.h"
#include "host/ks/pnp_harness.h"
#include "host/usb/usb_bus.h"
#include "host/verifier/verifier.h"
#include "receiver/usb/endpoints.h"
#include "receiver/unit/receiver.h"

// The driver's entry point, linked into the fuzz binary; Build hands it to the plug-and-play
// harness to load.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);

namespace fuzz {
namespace {

namespace fs = std::filesystem;

// Iterations on one machine before it is torn down and built again.
constexpr uint32_t kIterationsPerMachine = 256;
// Filler written after each caller buffer in Send; any other value found there afterwards means
// the reply overran the buffer.
constexpr uint8_t kGuardByte = 0xCC;
constexpr size_t kGuardBytes = 64;
// The ROM unit: warm at once, no firmware download.
constexpr int kRomVariant = 3;

// Flushes stderr so the message is written before abort ends the process.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "==fuzz== %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The page files as the installation wrote them, to put back after an
// iteration that wrote its own.
std::map<std::string, std::string>& InstalledPages() {
    // A function-local static, so it is filled on the first Build and then survives every
    // TearDown; later machines reuse it instead of reading the folder again.
    static std::map<std::string, std::string> pages;
    return pages;
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// DMBT_FUZZ_TRACE=1 lists every request and its outcome, to read what an
// input does (run the target on that one input).
bool Tracing() {
    // Read once per process; only the variable's presence counts, so even "0" turns tracing on.
    static const bool on = std::getenv("DMBT_FUZZ_TRACE") != nullptr;
    return on;
}

// Runs at exit through atexit and rebuilds the same pid-based path as the constructor; errors are
// ignored because nothing is left to report them to.
void RemoveDrive() {
    std::error_code ignored;
    fs::remove_all(fs::temp_directory_path() / ("dmbt-fuzz-" + std::to_string(::getpid())),
                   ignored);
}

}  // namespace

Session& Session::Get() {
    // Never deleted, so no destructor runs at exit; the scratch folder is removed by RemoveDrive
    // instead.
    static Session* session = new Session();  // lives as long as the process
    return *session;
}

Session::Session() {
    fs::path root = fs::temp_directory_path() / ("dmbt-fuzz-" + std::to_string(::getpid()));
    // Clears anything an earlier process with the same pid left in the folder before it is reused.
    fs::remove_all(root);
    fs::create_directories(root);
    drive_root_ = root.string();
    std::atexit(RemoveDrive);
}

void Session::Build() {
    host::HostOptions options;
    options.files_root = drive_root_;
    host_ = std::make_unique<host::Host>(options);
    // Any violation reported while requests run aborts at once, with the verifier's text.
    host_->verifier().SetHandler([](const std::string& violation) { Fail("verifier: " + violation); });
    host::InstallPageService(*host_);
    // Snapshots the installed page files only on the first Build, keyed by their path relative to
    // the drive root with '/' separators, as RestorePageFiles expects.
    if (InstalledPages().empty()) {
        fs::path folder = fs::path(drive_root_) / host::kPageServiceDriveFolder;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file())
                InstalledPages()[fs::relative(entry.path(), drive_root_).generic_string()] =
                    ReadWhole(entry.path());
    }

    if (host_->pnp().LoadDriver(DriverEntry) != STATUS_SUCCESS) Fail("DriverEntry failed");
    receiver::ReceiverOptions unit;
    unit.variant = kRomVariant;
    unit.serial = 1;
    unit_ = receiver::Receiver::Create(std::move(unit));
    port_ = host_->usb().Attach(unit_->PowerOn(), host::usb::BusSpeed::High);
    // Steps simulated time until plug-and-play has no queued work and the device on the port has a
    // start status other than pending, within 60 simulated seconds.
    host_->scheduler().RunUntil(
        [this] {
            if (host_->pnp().PnpWorkPending()) return false;
            host::ks::DeviceHandle handle = device();
            return handle != host::ks::kNoDevice &&
                   host_->pnp().LastStartStatus(handle) != STATUS_PENDING;
        },
        host_->scheduler().Now() + host::Seconds(60), "fuzz: plug and play settling");
    if (device() == host::ks::kNoDevice ||
        host_->pnp().LastStartStatus(device()) != STATUS_SUCCESS)
        Fail("the unit did not start");
    iterations_on_machine_ = 0;
}

void Session::TearDown() {
    // The driver is unloaded while the unit still exists; the final checks then run on the
    // machine, and only after they pass is the host destroyed.
    host_->pnp().UnloadDriver();
    unit_.reset();
    std::vector<std::string> problems = host_->verifier().FinalChecks();
    if (!problems.empty()) {
        std::string text = "at the end of the machine:";
        for (const std::string& problem : problems) text += "\n  " + problem;
        Fail(text);
    }
    host_.reset();
}

// What the verifier would list now, less what the device runs on its own
// across filters: the timers (the status pipe's poll is re-armed as time goes
// by, with a new due time) and the stream's reads, which the vendor PID
// filter restarts whether or not a pin runs and which stay in flight until a
// pin stops the stream or the device goes. Those are checked when the
// machine is torn down.
std::vector<std::string> Session::Outstanding() const {
    // Room for " ep 0x" plus two hex digits, a space and the terminator; the surrounding spaces
    // keep the match to that one endpoint field.
    char stream_endpoint[16];
    std::snprintf(stream_endpoint, sizeof stream_endpoint, " ep 0x%02x ",
                  receiver::kRomUnitStreamEndpoint);
    auto device_owned = [&](const std::string& line) {
        // rfind(prefix, 0) == 0 is a starts-with test.
        return line.rfind("timer:", 0) == 0 || line.find("IssueBulkRead") != std::string::npos ||
               (line.rfind("usb:", 0) == 0 && line.find(stream_endpoint) != std::string::npos);
    };
    std::vector<std::string> lines = host_->verifier().FinalChecks();
    lines.erase(std::remove_if(lines.begin(), lines.end(), device_owned), lines.end());
    // Sorted because End compares two snapshots with set_difference, which needs sorted ranges.
    std::sort(lines.begin(), lines.end());
    return lines;
}

void Session::Begin() {
    // Checked at the next Begin, so the last iteration's End still runs on the old machine. After
    // 256 iterations the 257th Begin tears down, builds (counter back to 0), then counts itself as
    // 1.
    if (host_ && iterations_on_machine_ >= kIterationsPerMachine) TearDown();
    if (!host_) Build();
    ++iterations_on_machine_;
    host_->debug_log().Clear();
    host_->usb().ClearTrace();
    // The baseline End compares against, taken after the log and USB trace are cleared.
    before_ = Outstanding();
}

void Session::End() {
    // Ten simulated milliseconds let completions queued by the last request run before anything is
    // checked.
    Advance(10);
    // Also fails on violations the verifier collected rather than passed to the handler.
    for (const std::string& line : host_->verifier().Violations()) Fail("verifier: " + line);
    std::vector<std::string> after = Outstanding();
    if (after == before_) return;
    std::vector<std::string> added, gone;
    // added is after minus before and gone is before minus after. For example, before {a, b} and
    // after {b, c} give added {c} and gone {a}, so the run fails, listing c and a as released.
    std::set_difference(after.begin(), after.end(), before_.begin(), before_.end(),
                        std::back_inserter(added));
    std::set_difference(before_.begin(), before_.end(), after.begin(), after.end(),
                        std::back_inserter(gone));
    if (added.empty()) {
        before_ = after;  // something the device held before is released: no fault
        return;
    }
    std::string text = "left behind by the iteration:";
    for (const std::string& line : added) text += "\n  " + line;
    for (const std::string& line : gone) text += "\n  (released: " + line + ")";
    Fail(text);
}

host::Host& Session::machine() { return *host_; }

receiver::Receiver& Session::unit() { return *unit_; }

// Looked up on every call through the port, so it follows whatever device plug-and-play currently
// has there.
host::ks::DeviceHandle Session::device() const { return host_->pnp().DeviceOnPort(port_); }

host::ks::FilterHandle Session::OpenFilter() {
    // Starts as pending so that a status the open leaves unset counts as a failure.
    NTSTATUS status = STATUS_PENDING;
    host::ks::FilterHandle filter = host::ks::FilterHandle::Open(device(), 0, &status);
    if (status != STATUS_SUCCESS) Fail("the filter did not open");
    return filter;
}

host::ks::PinHandle Session::TransportPin(const host::ks::FilterHandle& filter) {
    KS_DATARANGE_BDA_TRANSPORT format{};
    format.DataRange.FormatSize = sizeof(format);
    format.DataRange.MajorFormat = KSDATAFORMAT_TYPE_STREAM;
    format.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_BDA_MPEG2_TRANSPORT;
    format.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_BDA_TRANSPORT;
    // 188-byte transport packets, with frames of 312 packets (58,656 bytes).
    format.BdaTransportInfo.ulcbPhyiscalPacket = 188;
    format.BdaTransportInfo.ulcbPhyiscalFrame = 188 * 312;
    NTSTATUS status = STATUS_PENDING;
    // Pin 1 is the transport output; AntennaPin uses pin 0.
    host::ks::PinHandle pin = filter.CreatePin(1, &format, sizeof(format), &status);
    if (status != STATUS_SUCCESS) Fail("the transport pin was refused");
    return pin;
}

host::ks::PinHandle Session::AntennaPin(const host::ks::FilterHandle& filter) {
    KS_DATARANGE_BDA_ANTENNA format{};
    format.DataRange.FormatSize = sizeof(format);
    format.DataRange.MajorFormat = KSDATAFORMAT_TYPE_BDA_ANTENNA;
    format.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_NONE;
    format.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    NTSTATUS status = STATUS_PENDING;
    host::ks::PinHandle pin = filter.CreatePin(0, &format, sizeof(format), &status);
    if (status != STATUS_SUCCESS) Fail("the antenna pin was refused");
    return pin;
}

std::string Session::DrivePath(const std::string& relative) const {
    return (fs::path(drive_root_) / relative).string();
}

void Session::WriteDriveFile(const std::string& relative, const std::string& bytes) const {
    fs::path path = fs::path(drive_root_) / relative;
    fs::create_directories(path.parent_path());
    // trunc replaces any earlier content, so a shorter write leaves no stale tail.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void Session::RestorePageFiles() const {
    // The whole folder is removed first, so files an iteration added disappear too; then each
    // saved copy is written back.
    fs::remove_all(fs::path(drive_root_) / host::kPageServiceDriveFolder);
    for (const auto& [relative, bytes] : InstalledPages()) WriteDriveFile(relative, bytes);
}

void Session::Advance(uint64_t milliseconds) {
    host_->scheduler().AdvanceBy(host::Milliseconds(milliseconds));
}

Reply Send(const host::ks::KsHandle& handle, ULONG ioctl, const std::vector<uint8_t>& request,
           std::vector<uint8_t> data) {
    const size_t length = data.size();
    // The buffer grows by kGuardBytes of guard filler, but the request declares only the original
    // length.
    data.resize(length + kGuardBytes, kGuardByte);
    Reply reply;
    reply.io = handle.Request(ioctl, request.data(), static_cast<ULONG>(request.size()),
                              length ? data.data() : nullptr, static_cast<ULONG>(length));
    if (Tracing()) {
        KSIDENTIFIER header{};
        // Copies at most one header, so a request shorter than KSIDENTIFIER leaves the rest zero
        // instead of reading past it.
        std::memcpy(&header, request.data(), std::min(request.size(), sizeof header));
        std::fprintf(stderr, "%s %08X id %u flags %08X: request %zu data %zu -> %08X, %u bytes\n",
                     ioctl == IOCTL_KS_METHOD ? "method" : "property",
                     static_cast<unsigned>(header.Set.Data1), static_cast<unsigned>(header.Id),
                     static_cast<unsigned>(header.Flags), request.size(), length,
                     static_cast<unsigned>(reply.io.status), static_cast<unsigned>(reply.io.bytes));
    }
    // Checks every guard byte. With a 32-byte buffer, bytes 32 to 95 are scanned, and a write to
    // byte 32 fails with "byte 32 past its 32-byte buffer".
    for (size_t i = length; i < data.size(); ++i)
        if (data[i] != kGuardByte)
            Fail("a reply reached byte " + std::to_string(i) + " past its " +
                 std::to_string(length) + "-byte buffer");
    // reply.data always has the declared length, whatever reply.io.bytes says was returned.
    data.resize(length);
    reply.data = std::move(data);
    return reply;
}

namespace {

std::vector<uint8_t> WithHeader(const void* header, size_t header_bytes,
                                const std::vector<uint8_t>& tail, size_t length) {
    std::vector<uint8_t> request(header_bytes);
    std::memcpy(request.data(), header, header_bytes);
    request.insert(request.end(), tail.begin(), tail.end());
    // Only pads. A 24-byte KSMETHOD with an 8-byte tail and length 40 becomes 40 bytes, while a
    // length below 32 leaves it at 32.
    if (request.size() < length) request.resize(length, 0);
    return request;
}

}  // namespace

std::vector<uint8_t> MethodRequest(const GUID& set, ULONG id, ULONG flags,
                                   const std::vector<uint8_t>& tail, size_t length) {
    KSMETHOD header{};
    header.Set = set;
    header.Id = id;
    header.Flags = flags;
    return WithHeader(&header, sizeof header, tail, length);
}

std::vector<uint8_t> PropertyRequest(const GUID& set, ULONG id, ULONG flags,
                                     const std::vector<uint8_t>& tail, size_t length) {
    KSPROPERTY header{};
    header.Set = set;
    header.Id = id;
    header.Flags = flags;
    return WithHeader(&header, sizeof header, tail, length);
}

std::vector<uint8_t> NodePropertyRequest(ULONG node, const GUID& set, ULONG id, ULONG flags,
                                         const std::vector<uint8_t>& tail, size_t length) {
    KSP_NODE header{};
    header.Property.Set = set;
    header.Property.Id = id;
    header.Property.Flags = flags;
    header.NodeId = node;
    return WithHeader(&header, sizeof header, tail, length);
}

std::vector<uint8_t> NodeMethodRequest(ULONG node, const GUID& set, ULONG id, ULONG flags,
                                       const std::vector<uint8_t>& tail, size_t length) {
    KSM_NODE header{};
    header.Method.Set = set;
    header.Method.Id = id;
    header.Method.Flags = flags;
    header.NodeId = node;
    return WithHeader(&header, sizeof header, tail, length);
}

void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    if (bytes.size() < offset + sizeof value) bytes.resize(offset + sizeof value, 0);
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t value = 0;
    // Returns 0 when fewer than four bytes remain at the offset.
    if (bytes.size() >= offset + sizeof value) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

void AppendUtf16(std::vector<uint8_t>& bytes, const std::u16string& text) {
    for (char16_t c : text) {
        // Low byte first, then high byte, for each code unit.
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
}

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

uint32_t ConsumeLength(FuzzedDataProvider& input, std::initializer_list<uint32_t> notable,
                       uint32_t limit) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            if (notable.size() != 0) {
                // Picks one notable size, then returns base + (0..2) - min(base, 1), capped at
                // limit. Base 32 yields 31, 32 or 33; base 0 yields 0, 1 or 2.
                uint32_t base = *(notable.begin() + input.ConsumeIntegralInRange<size_t>(
                                                        0, notable.size() - 1));
                // Just below, at or just above a size a handler checks.
                return std::min(limit, base + input.ConsumeIntegralInRange<uint32_t>(0, 2) -
                                           std::min<uint32_t>(base, 1));
            }
            // With no notable sizes, case 0 behaves like case 1.
            [[fallthrough]];
        case 1:
            return input.ConsumeIntegralInRange<uint32_t>(0, std::min<uint32_t>(limit, 64));
        case 2:
            return input.ConsumeIntegralInRange<uint32_t>(0, std::min<uint32_t>(limit, 1100));
        default:
            // Three out of four draws stay at or below 64 or 1100 bytes; only this case reaches
            // the full limit.
            return input.ConsumeIntegralInRange<uint32_t>(0, limit);
    }
}

std::vector<uint8_t> ConsumeBuffer(FuzzedDataProvider& input, size_t length) {
    // ConsumeBytes may return fewer than given when the input runs out; the resize fills the rest
    // with zeroes up to length.
    size_t given = input.ConsumeIntegralInRange<size_t>(0, length);
    std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(given);
    bytes.resize(length, 0);
    return bytes;
}

std::u16string ConsumeName(FuzzedDataProvider& input, const std::vector<std::u16string>& known) {
    switch (input.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
        case 1: {
            // known must not be empty, since the range ends at size - 1.
            std::u16string name =
                known[input.ConsumeIntegralInRange<size_t>(0, known.size() - 1)];
            if (input.ConsumeBool()) return name;
            // Keeps a prefix of the known name, possibly empty or whole, and appends up to 64
            // characters from the input.
            name.resize(input.ConsumeIntegralInRange<size_t>(0, name.size()));
            return name + Widen(input.ConsumeRandomLengthString(64));
        }
        case 2:
            return Widen(input.ConsumeRandomLengthString(128));
        default: {
            std::u16string name;
            size_t units = input.ConsumeIntegralInRange<size_t>(0, 256);
            // Stops once fewer than two input bytes remain, so the name can be shorter than units.
            for (size_t i = 0; i < units && input.remaining_bytes() >= 2; ++i)
                name.push_back(input.ConsumeIntegral<char16_t>());
            return name;
        }
    }
}

}  // namespace fuzz
