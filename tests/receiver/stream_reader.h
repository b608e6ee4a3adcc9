// Reads kept circulating on a stream endpoint, as a driver's streaming engine
// keeps them: each read that completes is put back on at once (in the next
// event), and what it brought is kept in order.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "host/usb/usb_device_model.h"
#include "tests/receiver/fake_port.h"

namespace receiver_test {

struct CompletedRead {
    uint64_t id = 0;
    uint64_t time_ns = 0;
    size_t size = 0;
    std::vector<host::usb::IsoPacketResult> frames;
};

class StreamReader {
  public:
    struct Options {
        uint8_t endpoint = 0x82;
        uint32_t length = 4096;  // bulk
        int depth = 10;
        bool isochronous = false;
        uint32_t packets = 0;  // isochronous: per read
        uint32_t slot = 0;     // isochronous: bytes per packet slot
    };

    StreamReader(FakePort& port, Options options);
    ~StreamReader();

    void Start();
    // Withdraws the reads still out.
    void Stop();

    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const std::vector<CompletedRead>& completed() const { return completed_; }
    size_t outstanding() const { return outstanding_.size(); }

  private:
    void Submit();
    void Completed(uint64_t id, const host::usb::TransferResult& result);

    FakePort& port_;
    Options options_;
    bool running_ = false;
    std::set<uint64_t> outstanding_;
    std::vector<uint8_t> bytes_;
    std::vector<CompletedRead> completed_;
};

}  // namespace receiver_test
