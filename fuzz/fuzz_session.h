// What every fuzz target shares: a simulated machine with the driver loaded,
// the page service installed on a scratch drive and a warm ROM unit plugged,
// reached only through the graph API, as a client of the platform would.
//
// Plugging is the slow part, so one plugged unit serves many iterations; each
// iteration opens its own filter and closes it (and whatever it opened on it)
// before it ends, so nothing a request made outlives the iteration. After
// every iteration the verifier's checks run: a violation, a held lock or a
// pool block, IRP, transfer, file or key that was not there before the
// iteration aborts the process, which libFuzzer reports as a crash with the
// input that caused it. Every few hundred iterations the whole machine is torn
// down (the verifier's full end-of-run checks) and built again, so that what a
// device keeps across filters (its tuning, settings, traces) stays small and a
// crash never hangs on a long history.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/graph/graph.h"
#include "platform/ks.h"

namespace host {
class Host;
}
namespace receiver {
class Receiver;
}

namespace fuzz {

// A request sent on a handle and the data buffer as the caller got it back.
struct Reply {
    host::ks::IoResult io;
    std::vector<uint8_t> data;
};

class Session {
  public:
    // The process's session, built at first use.
    static Session& Get();

    // Starts an iteration: a machine that is ready (built again when due).
    void Begin();
    // Ends it: runs the clock a little, then the checks. Every handle the
    // iteration opened must be closed by now.
    void End();

    host::Host& machine();
    receiver::Receiver& unit();
    host::ks::DeviceHandle device() const;
    // The filter of the unit's tuner; aborts when it cannot be opened (the
    // unit is plugged and warm, so that is a fault of the platform or driver).
    host::ks::FilterHandle OpenFilter();
    // The transport output pin, which controls the demux nodes.
    host::ks::PinHandle TransportPin(const host::ks::FilterHandle& filter);
    host::ks::PinHandle AntennaPin(const host::ks::FilterHandle& filter);

    // The scratch drive's files, '/' between folders. The page service's
    // files live below "PBDA/".
    std::string DrivePath(const std::string& relative) const;
    void WriteDriveFile(const std::string& relative, const std::string& bytes) const;
    // Puts back every page file as the installation left it.
    void RestorePageFiles() const;

    void Advance(uint64_t milliseconds);

  private:
    Session();
    void Build();
    void TearDown();
    std::vector<std::string> Outstanding() const;

    std::string drive_root_;
    std::unique_ptr<host::Host> host_;
    std::shared_ptr<receiver::Receiver> unit_;
    uint32_t port_ = 0;
    uint32_t iterations_on_machine_ = 0;
    std::vector<std::string> before_;
};

// Sends any request on a handle. `data` holds the caller's buffer (its size
// is the length declared; an empty one is sent as no buffer); guard bytes
// follow it while the request runs, and the process aborts when one changes:
// a reply never reaches past the buffer its caller gave.
Reply Send(const host::ks::KsHandle& handle, ULONG ioctl, const std::vector<uint8_t>& request,
           std::vector<uint8_t> data);

// A request header of the given kind followed by `tail`, padded with zeroes to
// `length` bytes (never shorter than the header).
std::vector<uint8_t> MethodRequest(const GUID& set, ULONG id, ULONG flags,
                                   const std::vector<uint8_t>& tail, size_t length = 0);
std::vector<uint8_t> PropertyRequest(const GUID& set, ULONG id, ULONG flags,
                                     const std::vector<uint8_t>& tail, size_t length = 0);
std::vector<uint8_t> NodePropertyRequest(ULONG node, const GUID& set, ULONG id, ULONG flags,
                                         const std::vector<uint8_t>& tail, size_t length = 0);
std::vector<uint8_t> NodeMethodRequest(ULONG node, const GUID& set, ULONG id, ULONG flags,
                                       const std::vector<uint8_t>& tail, size_t length = 0);

// Little-endian fields in byte buffers, growing the buffer as needed.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);
uint32_t U32At(const std::vector<uint8_t>& bytes, size_t offset);
void AppendUtf16(std::vector<uint8_t>& bytes, const std::u16string& text);
std::u16string Widen(const std::string& text);

// Reading the input: a buffer length that is mostly small or one of the sizes
// a handler checks against, and sometimes anything.
uint32_t ConsumeLength(FuzzedDataProvider& input, std::initializer_list<uint32_t> notable,
                       uint32_t limit);
// Bytes from the input for a buffer of `length`, zeroes for what is missing.
std::vector<uint8_t> ConsumeBuffer(FuzzedDataProvider& input, size_t length);
// A UTF-16 string: one of `known`, maybe cut short or with a tail from the
// input, or raw code units.
std::u16string ConsumeName(FuzzedDataProvider& input, const std::vector<std::u16string>& known);

}  // namespace fuzz
